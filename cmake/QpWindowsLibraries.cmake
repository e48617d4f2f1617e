# The client libraries of the Windows build, cross-built statically from Debian's source
# packages by scripts/windows/libraries into a prefix named in QP_WIN_PREFIX:
#   qp::sqlite3  SQLite (the amalgamation, thread-safe)
#   qp::libpq    the PostgreSQL client (no TLS, no zlib), with the system libraries it calls
#   qp::sodium   libsodium
#   qp::httplib  cpp-httplib (header-only, Winsock)
# Each is an imported static library that carries its include folder.
function(qp_windows_library target header library)
  cmake_parse_arguments(L "" "" "EXTRA;LINK;DEFINES" ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}" id)
  find_path(${id}_INCLUDE_DIR ${header})
  find_library(${id}_LIBRARY NAMES lib${library}.a)
  if(NOT ${id}_INCLUDE_DIR OR NOT ${id}_LIBRARY)
    message(FATAL_ERROR "${target}: ${header} or lib${library}.a not found under QP_WIN_PREFIX "
                        "(${QP_WIN_PREFIX}); scripts/windows/libraries builds them")
  endif()
  set(links ${L_LINK})
  foreach(extra IN LISTS L_EXTRA)
    find_library(${id}_${extra}_LIBRARY NAMES lib${extra}.a)
    if(NOT ${id}_${extra}_LIBRARY)
      message(FATAL_ERROR "${target}: lib${extra}.a not found under QP_WIN_PREFIX")
    endif()
    list(PREPEND links ${${id}_${extra}_LIBRARY})
  endforeach()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${id}_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${${id}_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${links}" INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}")
endfunction()

qp_windows_library(qp::sqlite3 sqlite3.h sqlite3)
# libpq's own helpers come after it; SSPI authentication (secur32) and the home folder
# lookup (shell32) are Windows' own.
qp_windows_library(qp::libpq libpq-fe.h pq EXTRA pgport_shlib pgcommon_shlib
                   LINK ws2_32 secur32 shell32 advapi32)
# The headers declare the functions dllimport unless told the library is static; its
# random numbers come from advapi32.
qp_windows_library(qp::sodium sodium.h sodium DEFINES SODIUM_STATIC=1 LINK advapi32)

# cpp-httplib, header-only (its source tree's httplib.h): the station server compiles it
# in. Without TLS it calls Winsock only (crypt32 serves its OpenSSL support, left out).
find_path(qp_httplib_INCLUDE_DIR httplib.h)
if(NOT qp_httplib_INCLUDE_DIR)
  message(FATAL_ERROR "qp::httplib: httplib.h not found under QP_WIN_PREFIX (${QP_WIN_PREFIX}); "
                      "scripts/windows/libraries installs it")
endif()
add_library(qp::httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(qp::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${qp_httplib_INCLUDE_DIR} INTERFACE_LINK_LIBRARIES ws2_32)
