// Job files (.qjob): what an engineer decides once for a production run, so that operators
// only start it. A job pins the image files by their SHA-256, the chip, the download mode,
// the offline options with the rolling-code policy, and the read-back. JSON, one object:
//
//   {"qjob":2, "operation":"program"|"offline", "chip":"TQ3K7001", "mode":"normal"|"IAP",
//    "files":{"image"|"boot"|"app": {"path":"/abs/fw.hex", "sha256":"<64 hex>"}},
//    "format":"hex"|"bin" (optional), "lenient_hex":false, "verify":true|false,
//    "count":"1000"|null, "rolling":{"policy":"fixed"|"auto", "start":"00010000",
//    "step":"00000001", "allow_overlap":false}|null, "auto_offline":false}
//
// Paths are stored absolute. Values are kept as typed; `run` judges them as the options
// of the operation are judged. Since version 2 ("qjob":2) a job with rolling codes names
// its ledger ("ledger":{"location":..., "id":...}, else null) and every job carries its
// seal (cli/job_seal.h), checked before anything else the job says is believed.
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"

// `qarvel job new JOB ...`: exit status.
int RunJobNew(const CliOptions& options);

// `qarvel job keygen`: the station's job-signing key pair; exit status.
int RunJobKeygen(const CliOptions& options);

// `qarvel run JOB [--repeat]`: exit status (the worst of the chips with --repeat).
int RunJob(const CliOptions& options);

// What a job file says of itself, and whether `run` would start it with the global options
// globals: every check run makes before its first chip (seal, signature, settings, ledger,
// pinned images). The station lists its jobs with it.
struct JobSummary {
  std::string operation;  // "program" or "offline"; empty when unreadable
  std::string chip;       // the chip model
  std::string digest;     // its seal's digest as the file holds it
  bool rollingCodes = false;
  std::string problem;  // why run would refuse it (without the file's path); empty: it runs
};
JobSummary DescribeJob(const std::string& jobPath, const CliOptions& globals);
