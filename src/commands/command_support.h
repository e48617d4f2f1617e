// What every command handler of the main dialog shares: the busy refusal, the chip
// number sent to the programmer, and the hand-over of a filled request to the worker.
#pragma once

#include <cstdint>

#include "core/state.h"

class DialogSurface;

// Shows the busy message and answers true while an operation runs.
bool RefuseWhenBusy(DialogSurface& dlg);

// The selected chip list position plus one, kept to 8 bits: 0 when nothing is selected.
uint8_t SelectedChipNumber(DialogSurface& dlg);

// Hands a completely filled request to the worker: clears the last outcome, raises the
// busy flag and publishes the first state last (release, rings the worker). The caller
// has written every request field, and its start line and progress reset, before this,
// so nothing a fast reply shows can come before them.
void PublishOperation(Flag& busyFlag, WorkState firstState);
