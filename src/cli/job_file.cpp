#include "cli/job_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "cli/device_runs.h"
#include "cli/hex_check.h"
#include "cli/input_refusal.h"
#include "cli/job_ledger.h"
#include "cli/job_seal.h"
#include "cli/job_signing.h"
#include "cli/json_reader.h"
#include "cli/json_writer.h"
#include "cli/ledger_cli.h"
#include "cli/operation.h"
#include "cli/output_files.h"
#include "cli/platform.h"
#include "cli/repeat_run.h"
#include "cli/reporter.h"
#include "cli/signals.h"
#include "operations/chip_list.h"
#include "operations/sha256.h"

namespace {

// 2: sealed (a digest of every setting, signed where the station signs its jobs), and a
// job with rolling codes names its ledger.
constexpr int kJobVersion = 2;

// Paths travel as UTF-8 inside qarvel; the file system gets them in its own form.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool ReadWhole(const std::string& path, std::string& out, std::string& error) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  out = s.str();
  return true;
}

std::optional<std::string> FileSha256(const std::string& path, std::string& error) {
  std::string bytes;
  if (!ReadWhole(path, bytes, error)) return std::nullopt;
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The files of an operation's options, by role.
std::vector<std::pair<std::string, std::string>> FilesOf(const CliOptions& o) {
  if (!o.bootFile.empty()) return {{"boot", o.bootFile}, {"app", o.appFile}};
  return {{"image", o.file}};
}

ConsoleReporter MakeReporter(const CliOptions& o) {
  ReporterConfig config;
  config.json = o.json;
  config.quiet = o.quiet;
  config.verbose = o.verbose;
  return ConsoleReporter(config);
}

int Refuse(ConsoleReporter& reporter, const std::string& text) {
  reporter.Note(text);
  reporter.EmitJson(JsonObject()
                        .Add("event", "result")
                        .Add("ok", false)
                        .Add("exit_status", kExitInputError)
                        .Add("error", text));
  return kExitInputError;
}

const JsonNode* Member(const JsonNode& object, const char* key, JsonNode::Kind kind) {
  const JsonNode* v = object.Find(key);
  return v && v->kind == kind ? v : nullptr;
}

// The operation's options the job holds, onto the global options of this command line;
// empty, or what is wrong with the job.
std::string ApplyJob(const JsonNode& job, CliOptions& g,
                     std::vector<std::pair<std::string, std::string>>& pinned) {
  const JsonNode* operation = Member(job, "operation", JsonNode::Kind::kString);
  if (!operation || (operation->text != "program" && operation->text != "offline"))
    return "\"operation\" must be \"program\" or \"offline\"";
  g.command = operation->text == "program" ? Command::kProgram : Command::kOffline;
  const JsonNode* chip = Member(job, "chip", JsonNode::Kind::kString);
  g.chip = -1;
  for (int i = 0; chip && i < CHIP_MODEL_COUNT; ++i)
    if (chip->text == g_chipNames[i]) g.chip = i;
  if (g.chip < 0) return "\"chip\" must name a chip model";
  const JsonNode* mode = Member(job, "mode", JsonNode::Kind::kString);
  if (!mode || (mode->text != "normal" && mode->text != "IAP"))
    return "\"mode\" must be \"normal\" or \"IAP\"";
  g.iap = mode->text == "IAP";
  const JsonNode* files = Member(job, "files", JsonNode::Kind::kObject);
  if (!files) return "\"files\" is missing";
  for (const auto& [role, file] : files->members) {
    const JsonNode* path = Member(file, "path", JsonNode::Kind::kString);
    const JsonNode* sha = Member(file, "sha256", JsonNode::Kind::kString);
    if (!path || path->text.empty() || !sha || sha->text.size() != 64)
      return "the file \"" + role + "\" needs \"path\" and \"sha256\"";
    if (role == "image")
      g.file = path->text;
    else if (role == "boot")
      g.bootFile = path->text;
    else if (role == "app")
      g.appFile = path->text;
    else
      return "unknown file role \"" + role + "\"";
    pinned.emplace_back(path->text, sha->text);
  }
  if (const JsonNode* format = Member(job, "format", JsonNode::Kind::kString))
    g.format = format->text;
  if (const JsonNode* lenient = Member(job, "lenient_hex", JsonNode::Kind::kBool))
    g.lenientHex = lenient->boolean;
  if (g.command == Command::kProgram) {
    const JsonNode* verify = Member(job, "verify", JsonNode::Kind::kBool);
    g.verify = verify && verify->boolean;
    g.noVerify = !g.verify;
  }
  if (const JsonNode* count = Member(job, "count", JsonNode::Kind::kString)) {
    g.countGiven = true;
    g.count = count->text;
  }
  if (const JsonNode* rolling = Member(job, "rolling", JsonNode::Kind::kObject)) {
    const JsonNode* policy = Member(*rolling, "policy", JsonNode::Kind::kString);
    const JsonNode* start = Member(*rolling, "start", JsonNode::Kind::kString);
    const JsonNode* step = Member(*rolling, "step", JsonNode::Kind::kString);
    if (!policy || (policy->text != "fixed" && policy->text != "auto") || !start || !step)
      return "\"rolling\" needs \"policy\" (fixed or auto), \"start\" and \"step\"";
    g.rollingGiven = true;
    g.rollingAuto = policy->text == "auto";
    g.rollingStart = start->text;
    g.rollingStep = step->text;
    if (const JsonNode* allow = Member(*rolling, "allow_overlap", JsonNode::Kind::kBool))
      g.allowOverlap = allow->boolean;
  }
  if (const JsonNode* autoOffline = Member(job, "auto_offline", JsonNode::Kind::kBool))
    g.autoOffline = autoOffline->boolean;
  return {};
}

// The version this qarvel reads: empty, or what the file is instead.
std::string VersionProblem(const JsonNode& job) {
  const JsonNode* version = Member(job, "qjob", JsonNode::Kind::kNumber);
  if (!version) return "not a job file (no \"qjob\" version)";
  if (version->text != std::to_string(kJobVersion))
    return "a job of version " + version->text + "; this qarvel reads version " +
           std::to_string(kJobVersion);
  return {};
}

constexpr char kMakeItAgain[] = "; nothing was started: make it again with qarvel job new";

// What run checks before the first chip: the seal (and signature) before anything the job
// says is believed, then its settings onto g (pinned: its files), then the ledger it
// names. The job's name and digest go into g for the records. Empty, or the refusal.
std::string CheckJobAtStart(const std::string& jobPath, const JsonNode& job, CliOptions& g,
                            std::vector<std::pair<std::string, std::string>>& pinned) {
  if (std::string wrong = VersionProblem(job); !wrong.empty()) return jobPath + ": " + wrong;
  JobSeal seal;
  if (std::string wrong = CheckJobSeal(job, seal); !wrong.empty())
    return jobPath + ": " + wrong + kMakeItAgain;
  if (std::string wrong = ApplyJob(job, g, pinned); !wrong.empty()) return jobPath + ": " + wrong;
  g.jobName = Utf8Of(PathOf(jobPath).filename());
  g.jobDigest = seal.digest;
  bool named = false;
  JobLedger ledger;
  if (std::string wrong = ReadJobLedger(job, named, ledger); !wrong.empty())
    return jobPath + ": " + wrong;
  if (!named) {
    if (RollingRangeOf(g)) return jobPath + ": rolling codes, and no ledger named" + kMakeItAgain;
    return {};
  }
  if (std::string wrong = CheckJobLedger(ledger, g.ledger); !wrong.empty())
    return jobPath + ": " + wrong + "; nothing was started";
  return {};
}

// Every pinned file still holds the bytes the job was made with: empty, or why not.
std::string CheckPinned(const std::string& jobPath,
                        const std::vector<std::pair<std::string, std::string>>& pinned) {
  for (const auto& [path, sha] : pinned) {
    std::string error;
    const std::optional<std::string> now = FileSha256(path, error);
    if (!now) return jobPath + ": " + error + "; nothing was started";
    if (*now != sha)
      return jobPath + ": " + path + " is no longer the image of the job (its SHA-256 is " + *now +
             ", the job pins " + sha + "); nothing was started";
  }
  return {};
}

}  // namespace

int RunJobNew(const CliOptions& o) {
  ConsoleReporter reporter = MakeReporter(o);
  std::error_code ec;
  if (std::filesystem::exists(PathOf(o.jobPath), ec))
    return Refuse(reporter, o.jobPath +
                                ": exists already; give a new name (a job is never "
                                "overwritten)");
  CliOptions target = o;
  target.command = o.offlineJob ? Command::kOffline : Command::kProgram;
  // The inputs judged as the operation will judge them, now, not at the first chip.
  ApplyFormatOption(target);
  ImageInputs inputs;
  if (std::string refused = RefuseBadInputs(target, reporter, inputs); !refused.empty())
    return Refuse(reporter, "job new: " + refused + "; no job was written");
  if (!HexFilesAccepted(target, inputs, reporter))
    return Refuse(reporter, "job new: HEX file with findings; no job was written");
  if (const auto range = RollingRangeOf(target))
    if (std::string refusal = RangeProblemRefusal(target, *range); !refusal.empty())
      return Refuse(reporter, "job new: " + refusal);

  JsonObject files;
  for (const auto& [role, path] : FilesOf(target)) {
    std::string error;
    const std::optional<std::string> sha = FileSha256(path, error);
    if (!sha) return Refuse(reporter, "job new: " + error);
    const std::string absolute = Utf8Of(std::filesystem::absolute(PathOf(path), ec));
    files.Add(role, JsonObject().Add("path", absolute).Add("sha256", *sha));
  }
  JsonObject job;
  job.Add("qjob", kJobVersion)
      .Add("operation", CommandName(target.command))
      .Add("chip", g_chipNames[o.chip])
      .Add("mode", o.iap ? "IAP" : "normal")
      .Add("files", files);
  if (!o.format.empty()) job.Add("format", o.format);
  job.Add("lenient_hex", o.lenientHex);
  if (target.command == Command::kProgram) job.Add("verify", o.verify);
  if (o.countGiven)
    job.Add("count", o.count);
  else
    job.AddNull("count");
  if (o.rollingGiven) {
    job.Add("rolling", JsonObject()
                           .Add("policy", o.rollingAuto ? "auto" : "fixed")
                           .Add("start", o.rollingStart)
                           .Add("step", o.rollingStep)
                           .Add("allow_overlap", o.allowOverlap));
  } else {
    job.AddNull("rolling");
  }
  if (target.command == Command::kOffline) job.Add("auto_offline", o.autoOffline);
  // The ledger its rolling codes come from.
  if (RollingRangeOf(target)) {
    JobLedger ledger;
    if (std::string why = NameJobLedger(o.ledger, ledger); !why.empty())
      return Refuse(reporter, "job new: " + why + "; no job was written");
    job.Add("ledger", JobLedgerJson(ledger));
  } else {
    job.AddNull("ledger");
  }

  // The seal: the digest of everything above, as run will read it back.
  std::string error;
  const std::optional<JsonNode> written = ParseJson(job.str(), &error);
  if (!written) return Refuse(reporter, "job new: " + error);
  const std::string digest = JobDigest(*written);
  std::string signature, fingerprint;
  if (std::string why = SignJobDigest(digest, signature, fingerprint); !why.empty()) {
    // A station that runs signed jobs only would refuse this one.
    if (StationSignsJobs())
      return Refuse(reporter, "job new: this station runs only jobs signed with its key, and " +
                                  why + "; no job was written");
    signature.clear();
    fingerprint.clear();
  } else if (StationSignsJobs()) {
    // Checked as run will check it: a public key that is not the secret key's half would
    // make the station refuse the job.
    std::string stationKey;
    if (std::string wrong = VerifyJobSignature(digest, signature, stationKey); !wrong.empty())
      return Refuse(reporter, "job new: the station's public key " + stationKey +
                                  " does not verify the signature of its secret key " +
                                  fingerprint + "; no job was written");
  }
  JsonObject seal;
  seal.Add("digest", digest);
  if (signature.empty())
    seal.AddNull("key").AddNull("signature");
  else
    seal.Add("key", fingerprint).Add("signature", signature);
  job.Add(kSealMember, seal);

  // Whole or not at all: written beside, then renamed into place.
  const std::filesystem::path final = PathOf(o.jobPath);
  std::filesystem::path part = final;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << job.str() << "\n";
    out.close();
    if (!out) {
      std::filesystem::remove(part, ec);
      return Refuse(reporter, o.jobPath + ": cannot be written");
    }
  }
  std::filesystem::rename(part, final, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return Refuse(reporter, o.jobPath + ": cannot be written");
  }
  reporter.Note("job written: " + o.jobPath + " (" + CommandName(target.command) + ", " +
                g_chipNames[o.chip] + ")");
  if (!fingerprint.empty()) reporter.Note("job signed with the station's key " + fingerprint);
  // Its chips take whole ranges from the start on, and the ledger keeps them: a second run
  // of the same job would meet its own first run's codes.
  if (o.rollingGiven && !o.rollingAuto)
    reporter.Note(
        "a fixed rolling start serves one run of this job: its chips take whole "
        "ranges from " +
        o.rollingStart + " on; make the job of a later run with --rolling-auto or another start");
  JsonObject result;
  result.Add("event", "result").Add("ok", true).Add("exit_status", 0).Add("job", o.jobPath);
  result.Add("digest", digest);
  if (!fingerprint.empty()) result.Add("key", fingerprint);
  reporter.EmitJson(result);
  return kExitOk;
}

int RunJobKeygen(const CliOptions& o) {
  ConsoleReporter reporter = MakeReporter(o);
  std::string fingerprint;
  if (std::string why = MakeSigningKeys(fingerprint); !why.empty())
    return Refuse(reporter, "job keygen: " + why);
  reporter.Note("job signing key made: " + SecretKeyPath() +
                " (secret: only its owner may read it) and " + PublicKeyPath() + " (public); key " +
                fingerprint +
                ". From now on run accepts only jobs signed "
                "with it: make every job of this station again with qarvel job new");
  reporter.EmitJson(JsonObject()
                        .Add("event", "result")
                        .Add("ok", true)
                        .Add("exit_status", 0)
                        .Add("key", fingerprint)
                        .Add("public_key_file", PublicKeyPath()));
  return kExitOk;
}

JobSummary DescribeJob(const std::string& jobPath, const CliOptions& globals) {
  JobSummary summary;
  auto problem = [&](std::string text) {
    const std::string named = jobPath + ": ";
    if (text.rfind(named, 0) == 0) text.erase(0, named.size());
    summary.problem = std::move(text);
    return summary;
  };
  std::string text, error;
  if (!ReadWhole(jobPath, text, error)) return problem(error);
  const std::optional<JsonNode> job = ParseJson(text, &error);
  if (!job || job->kind != JsonNode::Kind::kObject)
    return problem("not a job file: " + (job ? std::string("no JSON object") : error));
  if (const JsonNode* operation = Member(*job, "operation", JsonNode::Kind::kString))
    summary.operation = operation->text;
  if (const JsonNode* chip = Member(*job, "chip", JsonNode::Kind::kString))
    summary.chip = chip->text;
  if (const JsonNode* seal = Member(*job, kSealMember, JsonNode::Kind::kObject))
    if (const JsonNode* digest = Member(*seal, "digest", JsonNode::Kind::kString))
      summary.digest = digest->text;
  summary.rollingCodes = Member(*job, "rolling", JsonNode::Kind::kObject) != nullptr;
  CliOptions g = globals;
  g.command = Command::kRun;
  g.jobPath.clear();
  g.repeat = false;
  g.stopAfter = 0;
  std::vector<std::pair<std::string, std::string>> pinned;
  if (std::string wrong = CheckJobAtStart(jobPath, *job, g, pinned); !wrong.empty())
    return problem(wrong);
  if (const ParsedArgs parsed = ParseArgs(BuildArgs(g), g_chipNames, CHIP_MODEL_COUNT);
      !parsed.ok())
    return problem(parsed.error);
  if (std::string changed = CheckPinned(jobPath, pinned); !changed.empty()) return problem(changed);
  return summary;
}

int RunJob(const CliOptions& o) {
  ConsoleReporter reporter = MakeReporter(o);
  std::string text, error;
  if (!ReadWhole(o.jobPath, text, error)) return Refuse(reporter, error);
  const std::optional<JsonNode> job = ParseJson(text, &error);
  if (!job || job->kind != JsonNode::Kind::kObject)
    return Refuse(reporter, o.jobPath + ": not a job file: " + (job ? "no JSON object" : error));
  CliOptions g = o;
  g.jobPath.clear();
  g.repeat = false;
  g.stopAfter = 0;
  std::vector<std::pair<std::string, std::string>> pinned;
  if (std::string wrong = CheckJobAtStart(o.jobPath, *job, g, pinned); !wrong.empty())
    return Refuse(reporter, wrong);
  // The job's options are judged as a command line of the operation is.
  const ParsedArgs parsed = ParseArgs(BuildArgs(g), g_chipNames, CHIP_MODEL_COUNT);
  if (!parsed.ok()) return Refuse(reporter, o.jobPath + ": " + parsed.error);
  const CliOptions& run = parsed.options;
  if (const std::string clash = CheckOutputFiles(run); !clash.empty())
    return Refuse(reporter, clash);
  InstallInterruptHandlers();

  return RunJobChips(
      run, o,
      [&] {
        const std::string changed = CheckPinned(o.jobPath, pinned);
        if (!changed.empty()) Refuse(reporter, changed);
        return changed.empty();
      },
      reporter);
}
