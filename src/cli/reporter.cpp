#include "cli/reporter.h"

#include <algorithm>

#include "core/texts.h"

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

ConsoleReporter::ConsoleReporter(const ReporterConfig& config, std::FILE* out, std::FILE* err,
                                 std::FILE* in)
    : config_(config), out_(out), err_(err), in_(in) {}

void ConsoleReporter::ClearBarLocked() {
  if (barPercent_ < 0) return;
  std::fputs("\r\033[K", err_);
}

void ConsoleReporter::DrawBarLocked() {
  if (barPercent_ < 0) return;
  constexpr int kWidth = 40;
  const int p = std::clamp(barPercent_, 0, 100);
  const int filled = p * kWidth / 100;
  // Cleared first: a bar started afresh is shorter than the "100%" it replaces.
  std::string bar = "\r\033[K[";
  bar.append(filled, '#');
  bar.append(kWidth - filled, '.');
  bar += "] " + std::to_string(p) + "%";
  std::fputs(bar.c_str(), err_);
  std::fflush(err_);
}

void ConsoleReporter::JsonLocked(JsonObject object) {
  if (!config_.json) return;
  JsonObject full;
  if (!config_.device.empty()) full.Add("device", config_.device);
  full.Append(object);
  const std::string line = full.str() + "\n";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void ConsoleReporter::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!config_.quiet) {
    ClearBarLocked();
    std::fputs((line + "\n").c_str(), err_);
    DrawBarLocked();
    std::fflush(err_);
  }
  JsonLocked(JsonObject()
                 .Add("event", "log")
                 .Add("text", line)
                 .Add("message_id", MessageIdOfLogLine(line)));
}

void ConsoleReporter::Message(const std::string& text) {
  const std::string shown = TerminalText(text);
  std::lock_guard<std::mutex> lock(mutex_);
  // Message boxes are refusals and failures: shown even with --quiet. Captioned with the
  // program's name, as the dialog's boxes are.
  ClearBarLocked();
  std::fputs(("qarvel: " + shown + "\n").c_str(), err_);
  DrawBarLocked();
  std::fflush(err_);
  JsonLocked(
      JsonObject().Add("event", "message").Add("text", shown).Add("message_id", MessageIdOf(text)));
}

void ConsoleReporter::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  barPercent_ = -1;
}
