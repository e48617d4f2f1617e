#include "cli/csv_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string Failure(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether a regular file with content begins with this version's header. Files that are
// not regular (a pipe, a terminal, /dev/full) have no header to read.
std::string CheckHeader(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failure(path);
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return {};
  const std::string header = CsvHeaderLine();
  std::string first(header.size(), '\0');
  ssize_t got = 0;
  while (static_cast<size_t>(got) < first.size()) {
    const ssize_t n = ::pread(fd, first.data() + got, first.size() - got, got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path + ": cannot read its header to check it: " + std::strerror(errno);
    if (n == 0) break;
    got += n;
  }
  first.resize(static_cast<size_t>(got));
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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A log this user may append to but not read: only an empty one can be checked.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Failure(path);
  const std::string error = CheckHeader(fd, path);
  ::close(fd);
  return error;
}

std::string AppendCsvRecord(const std::string& path, const CsvRecord& record) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Failure(path);
  // Parallel runs (one process per programmer) append to the same file: the lock makes
  // "check the header, or write it when empty" and the record one step.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string error = CheckHeader(fd, path);
  if (error.empty()) {
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) text = CsvHeaderLine();
    text += CsvRecordLine(record);
    if (!WriteAll(fd, text)) {
      error = Failure(path);
    } else if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      // EINVAL, EROFS: a special file (a pipe, /dev/stdout) that cannot be synced; the
      // write itself went through.
      error = Failure(path);
    }
  }
  ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && error.empty()) error = Failure(path);
  return error;
}
