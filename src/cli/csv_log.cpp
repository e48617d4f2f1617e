#include "cli/csv_log.h"

#include "cli/platform.h"

namespace {

struct CsvColumn {
  const char* name;
  std::string CsvRecord::*field;
};

constexpr CsvColumn kColumns[] = {
    {"time_utc", &CsvRecord::timeUtc},
    {"tool_version", &CsvRecord::toolVersion},
    {"device", &CsvRecord::device},
    {"serial", &CsvRecord::serial},
    {"operation", &CsvRecord::operation},
    {"chip", &CsvRecord::chip},
    {"mode", &CsvRecord::mode},
    {"file", &CsvRecord::file},
    {"image_length", &CsvRecord::imageLength},
    {"image_checksum", &CsvRecord::imageChecksum},
    {"image_sha256", &CsvRecord::imageSha256},
    {"read_checksum", &CsvRecord::readChecksum},
    {"read_rolling_code", &CsvRecord::readRollingCode},
    {"read_blank", &CsvRecord::readBlank},
    {"offline_count", &CsvRecord::offlineCount},
    {"rolling_start", &CsvRecord::rollingStart},
    {"rolling_step", &CsvRecord::rollingStep},
    {"auto_offline", &CsvRecord::autoOffline},
    {"verify", &CsvRecord::verify},
    {"result", &CsvRecord::result},
    {"exit_status", &CsvRecord::exitStatus},
    {"programmer_status", &CsvRecord::programmerStatus},
    {"duration_s", &CsvRecord::duration},
    {"error", &CsvRecord::error},
};

// Whether a regular file with content begins with this version's header. Files that are
// not regular (a pipe, a terminal, /dev/full) have no header to read.
std::string CheckHeader(OutputFile& file, const std::string& path) {
  if (!file.IsRegular() || file.Size() == 0) return {};
  const std::string header = CsvHeaderLine();
  std::string first;
  std::string reason;
  if (!file.ReadHead(header.size(), first, &reason))
    return path + ": cannot read its header to check it: " + reason;
  if (first == header) return {};
  return path +
         ": its columns are not this version's (it was written by another version of qarvel, "
         "or is no qarvel log); records are never mixed: give a new file";
}

}  // namespace

std::string CsvField(std::string_view value) {
  std::string text;
  // A spreadsheet evaluates a cell that begins with one of these as a formula (tab and
  // carriage return too, which some of them skip before looking).
  if (!value.empty() && std::string_view("=+-@\t\r").find(value[0]) != std::string_view::npos)
    text += '\'';
  text.append(value);
  const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string::npos;
  if (!needsQuotes) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += CsvField(fields[i]);
  }
  line += "\r\n";
  return line;
}

std::string CsvHeaderLine() {
  std::vector<std::string> names;
  for (const CsvColumn& c : kColumns) names.emplace_back(c.name);
  return CsvLine(names);
}

std::string CsvRecordLine(const CsvRecord& r) {
  std::vector<std::string> fields;
  for (const CsvColumn& c : kColumns) fields.push_back(r.*c.field);
  return CsvLine(fields);
}

std::string CheckCsvLog(const std::string& path) {
  OutputFile file;
  if (std::string error = file.Open(path, false); !error.empty()) return error;
  return CheckHeader(file, path);
}

std::string AppendCsvRecord(const std::string& path, const CsvRecord& record) {
  OutputFile file;
  std::string error = file.Open(path, false);
  if (!error.empty()) return error;
  // Parallel runs (one process per programmer) append to the same file: the lock makes
  // "check the header, or write it when empty" and the record one step.
  file.Lock();
  error = CheckHeader(file, path);
  if (error.empty()) {
    std::string text;
    if (file.Size() == 0) text = CsvHeaderLine();
    text += CsvRecordLine(record);
    std::string reason;
    if (!file.Append(text, &reason) || !file.Sync(&reason)) error = path + ": " + reason;
  }
  file.Unlock();
  std::string reason;
  if (!file.Close(&reason) && error.empty()) error = path + ": " + reason;
  return error;
}
