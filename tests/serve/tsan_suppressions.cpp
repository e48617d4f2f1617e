// ThreadSanitizer's built-in suppressions for the tests that link Debian's cpp-httplib, a
// shared library built without ThreadSanitizer. Its function-local statics are set up once
// and then read by every request thread; the reads' fast path is in that uninstrumented
// code, so TSan sees the memcpy/memcmp it intercepts there but not the synchronisation, and
// reports a race that is not one. Only interceptors called from that library are silenced;
// our code stays checked. (A TSan build asks for this function; others never call it.)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
