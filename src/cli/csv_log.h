// --log-csv: one record per operation and device, appended to a file that a spreadsheet
// will open. Fields are quoted as RFC 4180 says, and a field that a spreadsheet would take
// for a formula gets a leading ' so that a file name is never evaluated.
//
// The columns trace a unit: when (UTC), with which tool version, on which programmer, what
// was sent (file, length, checksum, SHA-256 of the bytes), with which settings, what was
// read back, how it ended, and at which station, by which operator, for which lot. A file
// that began with other columns is never appended to: records of two layouts in one file
// would be misread. A log of the columns before station, operator and lot goes on in its
// own columns; one that a spreadsheet saved again (LF line ends, a UTF-8 byte order mark)
// is still this version's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ledger/operation_record.h"

using CsvRecord = OperationRecord;

// One field, escaped and quoted where needed (no separator, no line end).
std::string CsvField(std::string_view value);

// The record as one line of fields, "\r\n" at the end (RFC 4180 line end).
std::string CsvLine(const std::vector<std::string>& fields);

// The header line and a record's line, of every column.
std::string CsvHeaderLine();
std::string CsvRecordLine(const CsvRecord& record);

// Before anything is started: the file can be appended to, and a file that has content
// begins with this version's header. Creates the file when it is missing. Empty string
// when it is fine, else why not.
std::string CheckCsvLog(const std::string& path);

// Appends the record to the file at path, with the header first when the file is new or
// empty; refuses a file whose header is not this version's. Several processes may append
// at once: the file is locked for the check and the write, and the line goes out in one
// write. A file whose last line has no line end gets one first. The record is whole or
// absent: a write that fails is cut off again. Flushed to the storage before it returns.
// Empty string on success, else why it failed.
std::string AppendCsvRecord(const std::string& path, const CsvRecord& record);
