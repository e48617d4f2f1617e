#include "cli/csv_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

namespace {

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

}  // namespace

std::string AppendCsvRecord(const std::string& path, const CsvRecord& record) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::string error;
  // Parallel runs (one process per programmer) append to the same file: the lock makes
  // "empty, so write the header" and the record one step.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) text = CsvHeaderLine();
  text += CsvRecordLine(record);
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) error = path + ": " + std::strerror(errno);
  ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && error.empty()) error = path + ": " + std::strerror(errno);
  return error;
}
