#include "cli/csv_log.h"

#include "cli/platform.h"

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
  return CsvLine({"time", "device", "serial", "operation", "chip", "file", "image_length",
                  "image_checksum", "result", "duration_s"});
}

std::string CsvRecordLine(const CsvRecord& r) {
  return CsvLine({r.localTime, r.device, r.serial, r.operation, r.chip, r.file, r.imageLength,
                  r.imageChecksum, r.result, r.duration});
}

std::string AppendCsvRecord(const std::string& path, const CsvRecord& record) {
  OutputFile file;
  std::string error = file.Open(path, false);
  if (!error.empty()) return error;
  // Parallel runs (one process per programmer) append to the same file: the lock makes
  // "empty, so write the header" and the record one step.
  file.Lock();
  std::string text;
  if (file.Size() == 0) text = CsvHeaderLine();
  text += CsvRecordLine(record);
  std::string reason;
  if (!file.Append(text, &reason) || !file.Sync(&reason)) error = path + ": " + reason;
  file.Unlock();
  if (!file.Close(&reason) && error.empty()) error = path + ": " + reason;
  return error;
}
