// What the end-to-end tests of qarvel need: running a program with its output captured,
// a virtual programmer served on a socket in a process of its own, and a small JSON
// reader that checks each --json line independently of the writer under test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/private_data_home.h"

// Starts executables with posix_spawn and turns what they do into values a test can compare.
// RunProcess serves a run that is left alone, LiveProcess one that the test acts on midway, and
// VirtualProgrammerServer keeps a programmer up for the length of a scope. The first two drain
// stdout and stderr together through poll, because a child blocks once a pipe nobody reads is
// full. The collected stdout can then go through JsonLines, which hands each line to JsonReader.
// Children get this environ, so changes to the test's own environment reach them.
extern char** environ;

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed
  std::string out;
  std::string err;
};

// The whole file, as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // Inserting an empty or unopened buffer sets the fail bit of s, but s.str() still gives the
  // empty string.
  s << in.rdbuf();
  return s.str();
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs exe with args (stdin from /dev/null) and waits for it; killed after limit.
inline ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of this child and of others started meanwhile;
  // a stray write end there would hold back end of file. The dup2 copies on 1 and 2 do not inherit
  // the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Owns the characters that argv points into, so it must stay unchanged from the filling of argv
  // until the spawn. The program's own path goes first, as argv[0].
  std::vector<std::string> all = args;
  all.insert(all.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or the reads below would never see end of file after the
  // child has exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  bool killed = false;
  // Goes on until both streams are at end of file, not until the process exits, so output written
  // just before the exit is kept.
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    // Maps a poll slot back to its stream. With stdout already closed, p[0] is stderr and which[0]
    // is 1.
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Killed once only; the loop then continues to collect what is left in the pipes.
    if (left.count() <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // After the kill the time left is zero or less, and poll takes a negative time-out as "wait
    // for ever", hence the fixed second. A time-out or an interrupted poll just starts another
    // round.
    if (poll(p, n, killed ? 1000 : static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < n; ++k) {
      // Any event leads to a read, not only POLLIN: a hang-up without data is reported as POLLHUP,
      // and the read then returns 0 and closes the stream.
      if (!p[k].revents) continue;
      char buf[4096];
      const ssize_t got = read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  int status = 0;
  // Only after the pipes are drained: waiting first could deadlock with a child stuck on a full
  // pipe.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program running while the test acts on it: wait for a text on its stderr, send it a
// signal or type on its stdin (a pipe when asked for; /dev/null otherwise), then collect
// the rest and its exit status.
class LiveProcess {
 public:
  LiveProcess(const std::string& exe, const std::vector<std::string>& args,
              bool pipedInput = false) {
    // inPipe stays at -1 without pipedInput, and so does input_, by which Type knows that there is
    // nothing to write to.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        (pipedInput && pipe2(inPipe, O_CLOEXEC) != 0))
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipedInput)
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> all = args;
    all.insert(all.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    // The child then holds the only read end of its stdin.
    if (pipedInput) close(inPipe[0]);
    input_ = inPipe[1];
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
  }
  // A test that leaves early, as a failed ASSERT does, must not leave the program running. Finish
  // after the kill also reaps it. Once reaped, the pid may belong to another process, so no signal
  // is sent then.
  ~LiveProcess() {
    CloseInput();
    if (!reaped_) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes text to the program's stdin (a LiveProcess made with pipedInput).
  void Type(const std::string& text) {
    // A partial write counts as a failure too; the rest is not retried.
    if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write to the program's stdin");
  }
  // The program sees end of file on its stdin. May be called again, as the destructor does.
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Reads until stderr holds text `times` times; false when the program ended or the limit
  // passed first.
  bool WaitForErr(const std::string& text, size_t times = 1,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts in all of stderr since the start, not since the last call: to wait for a second
    // appearance of the same text, pass times = 2. Stdout read meanwhile is kept for Finish.
    while (Count(result_.err, text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Reads to the end and waits for the exit (killed after limit).
  ProcessResult Finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fds_[0] >= 0 || fds_[1] >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Past the limit the program is killed and the pipes are emptied, until both are closed or a
      // full second brings nothing.
      if (left.count() <= 0) {
        kill(pid_, SIGKILL);
        while (ReadSome(1000)) {
        }
        break;
      }
      // The result is not needed: the loop condition sees closed streams and the deadline is
      // checked on each round.
      ReadSome(static_cast<int>(left.count()));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // From here on the destructor leaves the pid alone.
    reaped_ = true;
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Holds everything since the start, including what WaitForErr has read.
    return result_;
  }

 private:
  // Counts without overlap: "aa" is found twice in "aaaa". part must not be empty, since the
  // search advances by its length.
  static size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size()))
      ++n;
    return n;
  }

  // One poll and the reads it allows; false once both streams are closed or nothing came.
  bool ReadSome(int timeoutMs) {
    pollfd p[2];
    int n = 0, which[2];
    for (int i = 0; i < 2; ++i)
      if (fds_[i] >= 0) {
        p[n] = {fds_[i], POLLIN, 0};
        which[n++] = i;
      }
    // With both streams closed poll would only sleep for the whole time-out, so that case returns
    // first.
    if (n == 0 || poll(p, n, timeoutMs) <= 0) return false;
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      char buf[4096];
      const ssize_t got = read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds_[which[k]]);
        fds_[which[k]] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  // Read ends of stdout and stderr, in that order; -1 once a stream has ended.
  int fds_[2] = {-1, -1};
  int input_ = -1;
  bool reaped_ = false;
  ProcessResult result_;
};

// qarvel-virtual-programmer --socket PATH [extra], from start until the object goes away.
class VirtualProgrammerServer {
 public:
  VirtualProgrammerServer(const std::string& exe, const std::string& socketPath,
                          const std::vector<std::string>& extra = {})
      : path_(socketPath) {
    // Only stdout is piped, for the line that tells the server is ready; stderr stays that of the
    // test program.
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    std::vector<std::string> all = {exe, "--socket", socketPath};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    // Ready once it says it listens (its first line), however long that takes.
    std::string said;
    // One byte at a time, to stop right at the line end. If the program exits early, read returns
    // 0, the loop ends, and the text without "listening" makes the constructor throw.
    char c;
    while (said.find('\n') == std::string::npos && read(outPipe[0], &c, 1) == 1) said += c;
    close(outPipe[0]);
    if (said.find("listening") == std::string::npos)
      throw std::runtime_error("virtual programmer did not start: " + said);
  }
  ~VirtualProgrammerServer() {
    // Waits after the signal, so the process is gone when the destructor returns.
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  std::string device() const { return "socket:" + path_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// A JSON value as read by a small recursive-descent parser: objects keep their members,
// strings are unescaped, numbers and literals keep their text.
struct JsonValue {
  // kNull is also the kind of a value nobody has filled in, such as the one operator[] gives for
  // an absent key.
  enum Kind { kNull, kBool, kNumber, kString, kObject, kArray } kind = kNull;
  std::string text;  // string value, number text, "true"/"false"
  std::map<std::string, JsonValue> members;
  std::vector<JsonValue> items;

  // An absent key gives a shared null value instead of an error, so
  // result["values"]["checksum"].text is simply empty when either level is missing. Use has() to
  // tell an absent member from a null one.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue missing;
    auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  bool has(const std::string& key) const { return members.count(key) != 0; }
};

// The parsing methods move i_ forward over what they accept. After a false from String or Value,
// i_ and the output may be half done, and the whole parse is given up. Literal alone leaves i_ in
// place when it fails, which lets Value try one word after another.
class JsonReader {
 public:
  // The value of a whole line, or nullopt when it is not exactly one JSON value.
  static std::optional<JsonValue> Parse(const std::string& s) {
    JsonReader r(s);
    JsonValue v;
    if (!r.Value(v)) return std::nullopt;
    r.Space();
    // Anything but white space after the value is refused, so "{} {}" on one line fails.
    if (r.i_ != s.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonReader(const std::string& s) : s_(s) {}
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Literal(const char* word) {
    const std::string w = word;
    // compare stops at the end of s_, so a cut-off "tru" is unequal to "true" and nothing is read
    // past the end.
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;  // raw control characters are not allowed
      if (c != '\\') {
        out += s_[i_++];
        continue;
      }
      // A backslash as the last character has nothing to escape.
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          const unsigned cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
          i_ += 4;
          // Writes the code as UTF-8 in one, two or three bytes: 00e9 becomes C3 A9 and 20ac
          // becomes E2 82 AC.
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    // The loop ends at a quote or at the end of the text; the latter is a string that was never
    // closed.
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Value(JsonValue& v) {
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v.kind = JsonValue::kObject;
      ++i_;
      Space();
      // The empty object is settled here because the loop demands a key on every round, which is
      // also why {"a":1,} fails.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      while (true) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        JsonValue member;
        // A repeated key is refused: the map could keep only one of the two values, and the
        // writer's mistake would go unseen.
        if (!Value(member) || v.members.count(key)) return false;
        v.members[key] = member;
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      while (true) {
        JsonValue item;
        // After a comma another value must follow, so [1,] fails here on the bracket.
        if (!Value(item)) return false;
        v.items.push_back(item);
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::kString;
      return String(v.text);
    }
    if (Literal("true")) return v.kind = JsonValue::kBool, v.text = "true", true;
    if (Literal("false")) return v.kind = JsonValue::kBool, v.text = "false", true;
    if (Literal("null")) return v.kind = JsonValue::kNull, true;
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && std::string("0123456789.eE+-").find(s_[i_]) != std::string::npos) ++i_;
    // Nothing was consumed, so the text starts no JSON value at all.
    if (i_ == start) return false;
    v.kind = JsonValue::kNumber;
    // Kept as written, so tests compare numbers as text, "126" for instance.
    v.text = s_.substr(start, i_ - start);
    return true;
  }

  // Refers to the caller's string, which outlives the reader because Parse makes and drops it
  // within one call.
  const std::string& s_;
  size_t i_ = 0;
};

// Every line of text parsed as one JSON object; fails the caller's expectation otherwise.
inline std::vector<JsonValue> JsonLines(const std::string& text, std::string* bad = nullptr) {
  std::vector<JsonValue> values;
  size_t start = 0;
  // Empty text gives an empty list and leaves bad alone. An empty line between others is passed to
  // Parse and counts as bad.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line end; start then passes the end of text and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    auto v = JsonReader::Parse(line);
    // The first bad line discards the values before it too. Callers tell this from empty output by
    // bad, when they pass it.
    if (!v || v->kind != JsonValue::kObject) {
      if (bad) *bad = line;
      return {};
    }
    values.push_back(*v);
  }
  return values;
}
