// Several programmers at once: the core's state is per process, so each programmer gets
// a child process of its own (this same executable with a single --device), all running
// in parallel. The parent forwards their output as it comes, collects one result record
// from each over a pipe, and prints a table.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The descriptor on which a child writes its result record. (On Windows the parent hands
// each child the value of an inherited pipe handle in its place.)
inline constexpr int kChildResultFd = 3;

// A result record: key=value lines; values with "\n" or "\\" are escaped.
using ResultFields = std::vector<std::pair<std::string, std::string>>;
std::string EncodeResultRecord(const ResultFields& fields);
ResultFields DecodeResultRecord(const std::string& text);
// The value of key, if the record has it.
std::optional<std::string> FindField(const ResultFields& fields, const std::string& key);
// The value of key, or fallback.
std::string FieldValue(const ResultFields& fields, const std::string& key,
                       const std::string& fallback = {});

struct ChildSpec {
  std::string device;             // label for its output lines and the table
  std::vector<std::string> args;  // without the program name
};

struct ChildReport {
  std::string device;
  int exitStatus = 1;
  bool hasRecord = false;  // the child wrote its result record
  ResultFields fields;
  std::string failure;  // how the child ended when it wrote no record
};

// Starts exe once per device, all at once, and waits for every one. A child's stderr lines
// go to err prefixed "[device] "; its stdout lines go to out, prefixed the same way unless
// rawStdout (JSON lines already name their device). Reports come back in the order of the
// devices. Each byte that arrives on interruptFd (when >= 0) is a signal number, sent on
// to every child still running. A child killed by SIGINT, SIGTERM or SIGHUP counts as
// interrupted (130).
std::vector<ChildReport> RunChildrenInParallel(const std::string& exe,
                                               const std::vector<ChildSpec>& children,
                                               bool rawStdout, std::FILE* out, std::FILE* err,
                                               int interruptFd = -1);

// Takes the complete lines of buffer (without their "\n") and keeps the rest; atEnd takes
// the rest too, as a line of its own.
std::vector<std::string> TakeLines(std::string& buffer, bool atEnd);
// Writes the complete lines of buffer to `to`, each behind prefix, and keeps the rest;
// atEnd writes the rest too, as a line of its own.
void ForwardLines(std::string& buffer, bool atEnd, const std::string& prefix, std::FILE* to);

// The worst exit status of all children (0 when there are none).
int WorstStatus(const std::vector<ChildReport>& reports);

// A text table with aligned columns (first row is the header), for the terminal.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);
