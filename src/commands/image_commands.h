// The dialog's side of a request: its controls and loaded images as a request
// (operations/operation_request.h), and a refusal of the request shown as its box.
#pragma once

#include <optional>

#include "operations/operation_request.h"

class DialogSurface;

// The request a command button makes of the controls as they stand: chip list position,
// download mode; for a chip image download the image loaded last (g_imageBuffer, with the
// pair's model) and the name of its file (the APP file's with the pair box ticked); for
// the upgrade the firmware loaded last.
OperationRequest DialogRequest(DialogSurface& dlg, OperationKind kind);

// Shows the refusal's documented box; true when there was one.
bool ShowStartRefusal(DialogSurface& dlg, const std::optional<StartRefusal>& refusal);
