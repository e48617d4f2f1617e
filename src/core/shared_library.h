// A client library opened at its first use rather than at process start: most runs of
// qarvel (an image check, a run without a ledger or without a programmer) never need the
// database clients or the HID stack, and loading them and what they pull in would cost
// more than the run itself. The handle is never closed: the functions taken from it stay
// valid for the life of the process.
#pragma once

#include <cstring>
#include <string>

class SharedLibrary {
 public:
  // Opens soname now, every symbol resolved at once; what names the library in the error
  // ("the PostgreSQL client library").
  SharedLibrary(const char* what, const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets slot to the function called name; leaves it null and keeps the first failure
  // when the library could not be opened or lacks the function.
  template <typename Function>
  void Find(Function*& slot, const char* name) {
    void* address = Symbol(name);
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof slot);
  }

  // Empty when the library opened and held every function asked for; else
  // "the <what> <soname> cannot be loaded: <why>".
  const std::string& Error() const { return error_; }

 private:
  void* Symbol(const char* name);
  void Fail(const char* why);

  std::string what_;
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};
