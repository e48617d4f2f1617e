/*
 * Opens a client library with dlopen and looks up its functions, keeping the first failure as
 * readable text.
 */
#include "core/shared_library.h"

#include <dlfcn.h>

SharedLibrary::SharedLibrary(const char* what, const char* soname) : what_(what), soname_(soname) {
  // Local: the library's names must not answer for another library's.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) Fail(dlerror());
}

void* SharedLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  // Clears any older error, so that the text read after a failed lookup belongs to this one.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) Fail(dlerror());
  return address;
}

void SharedLibrary::Fail(const char* why) {
  if (!error_.empty()) return;
  error_ = "the " + what_ + " " + soname_ + " cannot be loaded: " + (why ? why : "unknown error");
}
