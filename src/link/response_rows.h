// What the operator is shown for the programmer's answers, written once for the receive
// thread (which takes answers as they arrive) and the worker (which ends an operation
// whose answers turned out to be out of step, or shows a value once its answer is
// confirmed).
#pragma once

#include <functional>

#include "core/operation_events.h"
#include "link/protocol.h"

class InfoDisplay;

// Whether a successful reply has the shape the running value request expects: two
// payload bytes for the checksum (a 16-bit CRC), four for the rolling code (a 32-bit
// value), at least one for the blank check. Any other reply (an acknowledgement of a
// transfer, say) answered something else. True when no value request is running.
bool HasExpectedReplyShape(const ResponseView& response);

// The refusal row of the running operation, chosen by its busy flags: the failure line,
// the busy flag cleared, then endOperation() (the work state back to idle), then the
// message box where the operation has one. False when no operation claims the refusal
// (nothing was shown).
bool ShowRefusalRow(InfoDisplay& dlg, const std::function<void()>& endOperation);

// The value of a confirmed reply to the value request of work state `state` (read
// checksum, read rolling code or blank check), published as its event and then shown:
// the log line, and the checksum label.
OperationEvent ReadingOf(uint32_t operation, uint32_t state, const ResponseView& response);
void ShowReading(InfoDisplay& dlg, const OperationEvent& reading);
void ShowValueReply(InfoDisplay& dlg, uint32_t operation, uint32_t state,
                    const ResponseView& response);

// A transfer's or an erase's progress, published and shown on the bar and its label.
void ShowProgress(InfoDisplay& dlg, uint32_t operation, int percent);
