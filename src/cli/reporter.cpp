/*
 * Prints a run's events as text on err_ and, with --json, as one object per line on out_. The
 * reporting calls take mutex_ before touching the streams or the bar, and the helpers ending in
 * Locked rely on the caller holding it. Text is written by erasing the bar, printing the line and
 * drawing the bar again, so the bar stays below the newest line. barPercent_ links these steps:
 * Progress sets it, FinishProgress resets it to -1, and while it is negative clearing and drawing
 * do nothing.
 */
#include "cli/reporter.h"

#include <algorithm>
#include <chrono>

#include "cli/platform.h"

#include "core/texts.h"

// "a\r\nb\r\n" becomes "a\nb". A '\r' inside the text without a '\n' behind it is kept; a text of
// line ends alone comes back empty.
std::string TerminalText(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

namespace {

// Counts from an arbitrary start, so only differences mean anything; setting the system clock does
// not disturb them.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ConsoleReporter::ConsoleReporter(const ReporterConfig& config, std::FILE* out, std::FILE* err,
                                 std::FILE* in)
    : config_(config), out_(out), err_(err), in_(in) {
  // Calling an empty std::function throws, so both get a default here, before the first use of
  // seconds() below.
  if (!config_.columns) config_.columns = StderrColumns;
  if (!config_.seconds) config_.seconds = SteadySeconds;
  phaseStart_ = config_.seconds();
}

// Neither draws nor resets the percentage: the new name shows at the next redraw. bytesSent is
// kept and called later with mutex_ held, on whichever thread redraws, so it must not call this
// reporter, and what it captures must live until it is replaced.
void ConsoleReporter::BeginPhase(const std::string& name, int64_t totalBytes,
                                 std::function<int64_t()> bytesSent) {
  std::lock_guard<std::mutex> lock(mutex_);
  phase_ = name;
  phaseTotal_ = totalBytes;
  phaseSent_ = std::move(bytesSent);
  phaseStart_ = config_.seconds();
}

// Goes back to column one and erases to the line's end, so the next text starts where the bar
// stood.
void ConsoleReporter::ClearBarLocked() {
  if (barPercent_ < 0) return;
  std::fputs("\r\033[K", err_);
}

// At 40 columns and more: "phase [####....]  45%  12288/61440 B  1.2 s", as wide as the
// terminal less one column (a line that fills the last column wraps on some terminals);
// narrower, the percentage alone.
std::string ConsoleReporter::BarLocked() {
  const int p = std::clamp(barPercent_, 0, 100);
  const int columns = config_.columns();
  // An unknown width, reported as 0, ends here too.
  if (columns < 40) return std::to_string(p) + "%";
  char tail[96];
  const double elapsed = std::max(0.0, config_.seconds() - phaseStart_);
  if (phaseTotal_ > 0 && phaseSent_) {
    // The last, partial block leaves no trace in the byte count; 100 % means all were sent.
    const int64_t sent = p >= 100 ? phaseTotal_ : std::clamp<int64_t>(phaseSent_(), 0, phaseTotal_);
    std::snprintf(tail, sizeof tail, " %3d%%  %lld/%lld B  %.1f s", p, static_cast<long long>(sent),
                  static_cast<long long>(phaseTotal_), elapsed);
  } else {
    std::snprintf(tail, sizeof tail, " %3d%%  %.1f s", p, elapsed);
  }
  std::string head = phase_.empty() ? std::string() : phase_ + " ";
  // One column stays free and two go to the brackets. With 80 columns, "write " (6) and "  45%
  // 12288/61440 B  1.2 s" (27) leave 80 - 1 - 33 - 2 = 44, of which 45 * 44 / 100 = 19 are filled.
  const int barWidth = columns - 1 - static_cast<int>(head.size() + std::string(tail).size()) - 2;
  // Too narrow for a useful bar: the tail alone follows the name, without its leading space, since
  // head brings its own.
  if (barWidth < 10) return head + std::string(tail).substr(1);
  // Rounds down, so the bar is full only at 100; p is clamped, so the count of dots cannot turn
  // negative.
  const int filled = p * barWidth / 100;
  return head + "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
}

void ConsoleReporter::DrawBarLocked() {
  if (barPercent_ < 0) return;
  // Cleared first: a bar started afresh is shorter than the "100%" it replaces.
  std::fputs(("\r\033[K" + BarLocked()).c_str(), err_);
  std::fflush(err_);
}

void ConsoleReporter::JsonLocked(JsonObject object) {
  if (!config_.json) return;
  JsonObject full;
  if (!config_.device.empty()) full.Add("device", config_.device);
  full.Append(object);
  const std::string line = full.str() + "\n";
  std::fputs(line.c_str(), out_);
  // Flushed per object, so that a program reading a pipe gets each event at once.
  std::fflush(out_);
}

void ConsoleReporter::Log(const std::string& line, std::string_view messageId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // --quiet silences the text only; the JSON event below is still written.
  if (!config_.quiet) {
    ClearBarLocked();
    std::fputs((line + "\n").c_str(), err_);
    DrawBarLocked();
    // Needed when no bar is up: DrawBarLocked then returns before its own flush.
    std::fflush(err_);
  }
  JsonLocked(JsonObject()
                 .Add("event", "log")
                 .Add("text", line)
                 .Add("message_id", std::string(messageId)));
}

void ConsoleReporter::Message(const std::string& text, std::string_view messageId) {
  const std::string shown = TerminalText(text);
  std::lock_guard<std::mutex> lock(mutex_);
  // Message boxes are refusals and failures: shown even with --quiet. Captioned with the
  // program's name, as the dialog's boxes are.
  ClearBarLocked();
  std::fputs(("qarvel: " + shown + "\n").c_str(), err_);
  DrawBarLocked();
  std::fflush(err_);
  JsonLocked(
      JsonObject().Add("event", "message").Add("text", shown).Add("message_id", std::string(messageId)));
}

void ConsoleReporter::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no bar wanted barPercent_ stays -1, which keeps escape sequences out of redirected
  // output.
  if (config_.progressBar && !config_.quiet) {
    barPercent_ = percent;
    DrawBarLocked();
  }
  JsonLocked(JsonObject().Add("event", "progress").Add("percent", percent));
}

void ConsoleReporter::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBarLocked();
  std::fputs(("qarvel: " + text + "\n").c_str(), err_);
  DrawBarLocked();
  std::fflush(err_);
  JsonLocked(JsonObject().Add("event", "note").Add("text", text));
}

std::string ConsoleReporter::Ask(const std::string& question) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bar is not redrawn after the question, so the cursor waits behind it for the answer.
    ClearBarLocked();
    std::fputs(("qarvel: " + question + " ").c_str(), err_);
    std::fflush(err_);
  }
  // Read outside the lock: the worker and the receiver may report meanwhile.
  std::string answer;
  for (int c = std::fgetc(in_); c != EOF && c != '\n'; c = std::fgetc(in_))
    answer += static_cast<char>(c);
  return answer;
}

void ConsoleReporter::Verbose(const std::string& text) {
  // Read without the lock: config_ does not change after the constructor.
  if (!config_.verbose) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBarLocked();
  std::fputs(("qarvel: " + text + "\n").c_str(), err_);
  DrawBarLocked();
  std::fflush(err_);
  JsonLocked(JsonObject().Add("event", "verbose").Add("text", text));
}

void ConsoleReporter::EmitJson(JsonObject object) {
  std::lock_guard<std::mutex> lock(mutex_);
  JsonLocked(std::move(object));
}

void ConsoleReporter::FinishProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (barPercent_ >= 0) {
    std::fputs("\n", err_);
    std::fflush(err_);
  }
  // Later output then neither erases the finished line nor draws the bar again, until the next
  // Progress.
  barPercent_ = -1;
}
