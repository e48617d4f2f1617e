// qarvel and the production ledger: the ledger a run records into, the rolling-code ranges
// an offline update takes before anything is sent, and the commands that read it (records
// and report here; ranges_cli.cpp, audit_cli.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "ledger/ledger.h"
#include "ledger/range_codes.h"

class ConsoleReporter;

struct RunLedger {
  std::unique_ptr<Ledger> ledger;  // null: none (--no-ledger)
  std::string name;                // as it may be shown
  Taker taker;                     // station (the host name by default), operator, lot
};

// Fills in who takes and records (always), and opens the ledger of a programmer operation.
// Empty, or why it cannot be used (the run is refused: exit 2, nothing started).
std::string OpenRunLedger(const CliOptions& options, RunLedger& out);

// The rolling codes an offline update sends, from its options (accepted already by the
// dialog's checks); nullopt when it sends none.
std::optional<RollingRange> RollingRangeOf(const CliOptions& options);

// What one programmer gets: the start of its codes and the ledger's range (0: none kept).
struct RangeGrant {
  uint32_t start = 0;
  int64_t rangeId = 0;
};

// Why the range is refused before anything is asked of the ledger (step 0, no end, past
// FFFFFFFF), unless --allow-overlap; empty when it may be taken.
std::string RangeProblemRefusal(const CliOptions& options, const RollingRange& range);

// Before anything is sent: checks the range (step 0, no end, past FFFFFFFF; refused unless
// --allow-overlap) and takes one range a device in the ledger, all or none. With
// --rolling-auto each device gets the lowest free range at or above --rolling-start;
// otherwise several devices would share one and are refused. programmers name the devices
// (--device values) in the ledger. Fills grants (one a device) and returns empty, or
// returns the refusal (exit 2).
std::string TakeRollingRanges(const CliOptions& options, const RollingRange& range,
                              const std::vector<std::string>& devices,
                              const std::vector<std::string>& programmers, RunLedger& ledger,
                              std::vector<RangeGrant>& grants);

// The record's station, operator and lot.
void AddWhoAndWhere(const Taker& taker, OperationRecord& record);

// "00001000 to 00001063 (100 codes, step 00000001)", or what a faulty range holds.
std::string CodesText(const RollingRange& range);

// 8 hexadecimal digits, as the options take them.
std::string Hex8(uint32_t value);

// The commands that read the ledger (records, report, ranges, audit): the ledger --ledger
// names, or null once the reason is on stderr (exit 2). name: as it may be shown.
std::unique_ptr<Ledger> OpenLedgerForReading(const CliOptions& options, std::string& name);
// The records of --since and --station, oldest first: empty, or the error on stderr.
std::string ReadRecords(const CliOptions& options, Ledger& ledger, const std::string& name,
                        std::vector<StoredRecord>& out);
// Every range taken at or after --since, of --station when given, with its state: empty, or
// the error on stderr. everyRecord: the ledger's records of every time and station, when the
// caller has read them already (they decide the states); null: read here.
std::string ReadRangeStatuses(const CliOptions& options, Ledger& ledger, const std::string& name,
                              std::vector<RangeStatus>& out,
                              const std::vector<StoredRecord>* everyRecord = nullptr);
// Text to stdout, flushed: the exit status of a reading command that got this far.
// A --since value (IsSinceValue) as the ledger's query compares it with the records' times.
std::string SinceAsStored(std::string since);

int PrintOut(const std::string& text);

// `qarvel records` and `qarvel report`: exit status.
int RunRecords(const CliOptions& options);
int RunReport(const CliOptions& options);
