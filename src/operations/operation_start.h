// Starting a request: the checks a command makes before anything is written (busy, an
// image, the pair's model, the image's fit, in the dialog's order for each command), then
// the request globals the worker sends from (header, information record, image buffer,
// transfer counters), the start line and progress reset, and the hand-over to the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/state.h"
#include "operations/operation_request.h"

class InfoDisplay;

// The first check that refuses the request, if one does; writes nothing.
std::optional<StartRefusal> RefuseStart(const OperationRequest& request);

// Starts the request unless RefuseStart refuses it (then nothing is written or shown).
// The offline settings and the upgrade's confirmation are the caller's, before this.
std::optional<StartRefusal> StartOperation(const OperationRequest& request, InfoDisplay& display);

// Writes tag, the reversed GBK bytes of fileName (a UTF-8 or file system name) and their
// count, the low 16 bits of length and the image CRC into g_infoRecord. The image is
// g_upgradeBuffer for the programmer firmware tag (0x00F1) and g_imageBuffer for a chip
// image.
void FillImageInfo(uint16_t tag, const std::string& fileName, int32_t length);

// Hands a completely filled request to the worker: clears the last outcome, raises the
// busy flag and publishes the first state last (release, rings the worker). The caller
// has written every request field, and its start line and progress reset, before this,
// so nothing a fast reply shows can come before them.
void PublishOperation(Flag& busyFlag, WorkState firstState);
