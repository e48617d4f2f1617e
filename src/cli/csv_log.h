// --log-csv: one record per operation and device, appended to a file that a spreadsheet
// will open. Fields are quoted as RFC 4180 says, and a field that a spreadsheet would take
// for a formula gets a leading ' so that a file name is never evaluated.
//
// The columns trace a unit: when (UTC), with which tool version, on which programmer, what
// was sent (file, length, checksum, SHA-256 of the bytes), with which settings, what was
// read back, and how it ended. A file that began with other columns is never appended to:
// records of two layouts in one file would be misread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CsvRecord {
  std::string timeUtc;  // ISO 8601, "2024-01-02T03:04:05+00:00"
  std::string toolVersion;
  std::string device;
  std::string serial;
  std::string operation;
  std::string chip;
  std::string mode;  // "normal", "IAP" or empty
  std::string file;
  std::string imageLength;
  std::string imageChecksum;  // "9D D6"
  std::string imageSha256;
  std::string readChecksum;
  std::string readRollingCode;
  std::string readBlank;  // "yes", "no" or empty
  std::string offlineCount;
  std::string rollingStart;  // 8 hex digits as sent
  std::string rollingStep;
  std::string autoOffline;  // "yes", "no" or empty
  std::string verify;       // "verified", "mismatch", "not read", "not asked"
  std::string result;
  std::string exitStatus;
  std::string programmerStatus;  // the status byte of a refusal
  std::string duration;          // seconds
  std::string error;             // short English detail
};

// One field, escaped and quoted where needed (no separator, no line end).
std::string CsvField(std::string_view value);

// The record as one line of fields, "\r\n" at the end (RFC 4180 line end).
std::string CsvLine(const std::vector<std::string>& fields);

// The header line and a record's line.
std::string CsvHeaderLine();
std::string CsvRecordLine(const CsvRecord& record);

// Before anything is started: the file can be appended to, and a file that has content
// begins with this version's header. Creates the file when it is missing. Empty string
// when it is fine, else why not.
std::string CheckCsvLog(const std::string& path);

// Appends the record to the file at path, with the header first when the file is new or
// empty; refuses a file whose header is not this version's. Several processes may append
// at once: the file is locked for the check and the write, and the line goes out in one
// write. Flushed to the storage before it returns. Empty string on success, else why it
// failed.
std::string AppendCsvRecord(const std::string& path, const CsvRecord& record);
