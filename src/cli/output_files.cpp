#include "cli/output_files.h"

#include <utility>
#include <vector>

#include "cli/platform.h"

std::string CheckOutputFiles(const CliOptions& o) {
  const std::pair<const char*, std::string> outputs[] = {{"--trace", o.tracePath},
                                                         {"--log-csv", o.csvPath}};
  std::vector<std::pair<std::string, std::string>> inputs;  // how it was given, path
  if (!o.file.empty())
    inputs.emplace_back(o.command == Command::kUpgrade ? "the firmware file" : "the image file",
                        o.file);
  if (!o.bootFile.empty()) inputs.emplace_back("--boot", o.bootFile);
  if (!o.appFile.empty()) inputs.emplace_back("--app", o.appFile);

  for (const auto& [option, path] : outputs) {
    const auto out = IdentifyFile(path);
    if (!out) continue;  // created by the run: it cannot be an input
    for (const auto& [what, inputPath] : inputs) {
      const auto in = IdentifyFile(inputPath);
      if (in && *out == *in)
        return std::string(option) + " " + path + " is " + what + " " + inputPath +
               " (the same file): writing it would destroy the input; nothing was started";
    }
  }
  // Two writers on one regular file would mix trace lines into the CSV records. Pipes and
  // terminals (a trace and a log both on /dev/stderr) may be shared.
  const auto trace = IdentifyFile(o.tracePath), csv = IdentifyFile(o.csvPath);
  if (trace && csv && trace->regular && *trace == *csv)
    return "--trace and --log-csv name the same file; nothing was started";
  if (!o.tracePath.empty() && o.tracePath == o.csvPath)
    return "--trace and --log-csv name the same file; nothing was started";
  return {};
}
