// --log-csv: one record per operation and device, appended to a file that a spreadsheet
// will open. Fields are quoted as RFC 4180 says, and a field that a spreadsheet would take
// for a formula gets a leading ' so that a file name is never evaluated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CsvRecord {
  std::string localTime;  // "%Y-%m-%d %H:%M:%S"
  std::string device;
  std::string serial;
  std::string operation;
  std::string chip;
  std::string file;
  std::string imageLength;
  std::string imageChecksum;
  std::string result;
  std::string duration;  // seconds
};

// One field, escaped and quoted where needed (no separator, no line end).
std::string CsvField(std::string_view value);

// The record as one line of fields, "\r\n" at the end (RFC 4180 line end).
std::string CsvLine(const std::vector<std::string>& fields);

// The header line and a record's line.
std::string CsvHeaderLine();
std::string CsvRecordLine(const CsvRecord& record);

// Appends the record to the file at path, with the header first when the file is new or
// empty. Several processes may append at once: the file is locked for the check and the
// write, and the line goes out in one write. Flushed to the file system before it
// returns. Empty string on success, else why it failed.
std::string AppendCsvRecord(const std::string& path, const CsvRecord& record);
