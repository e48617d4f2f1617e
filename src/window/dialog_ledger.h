// The dialog's production ledger as its options ask, the same in both toolkits: with
// --no-ledger an offline update with rolling codes is refused; otherwise the ledger is
// opened at start, not at the first update, and offline updates take their ranges in it.
#pragma once

#include <string>

#include "window/offline_ledger.h"

class WindowSurface;

// Before the window's session is created. station: the computer's name, for the records.
// postBox shows a box on the window thread without waiting for it: the ledger's writer
// tells a record it could not store through it, and must never wait for the window thread,
// which may be closing the window and waiting for the writer. Empty, or the text of the box
// that says the ledger could not be opened (the program then ends with status 1).
std::string ConnectDialogLedger(WindowSurface& window, const std::string& ledger, bool noLedger,
                                const std::string& station, OfflineLedger::Tell postBox);
