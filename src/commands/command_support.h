// What the load handlers of the main dialog share: the busy refusal.
#pragma once

class DialogSurface;

// Shows the busy message and answers true while an operation runs.
bool RefuseWhenBusy(DialogSurface& dlg);
