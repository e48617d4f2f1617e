# Writes OUTPUT, a C++ source holding the bytes of the dashboard's files (cmake -P, run by
# the build whenever one of them changes).
# name|path|type; every file is UTF-8 text.
set(files "index.html|/|text/html" "dashboard.js|/dashboard.js|text/javascript"
          "dashboard.css|/dashboard.css|text/css")
set(body "")
set(table "")
set(n 0)
foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  list(GET parts 2 type)
  set(file "${DASHBOARD_DIR}/${name}")
  if(NOT EXISTS "${file}")
    continue()
  endif()
  file(READ "${file}" hex HEX)
  file(SIZE "${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${n}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", {kFile${n}, ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
  "// Generated from res/dashboard by src/serve/embed_dashboard.cmake.\n"
  "#include \"serve/dashboard_files.h\"\n\n#include <iterator>\n\nnamespace {\n\n"
  "${body}\n"
  "const DashboardFile kFiles[] = {\n${table}};\n\n}  // namespace\n\n"
  "const DashboardFile* FindDashboardFile(std::string_view path) {\n"
  "  for (const DashboardFile& f : kFiles)\n"
  "    if (f.path == path) return &f;\n"
  "  return nullptr;\n}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
