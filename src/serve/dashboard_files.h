// The dashboard page's files (res/dashboard), embedded into qarvel-serve when it is built.
#pragma once

#include <string_view>

struct DashboardFile {
  std::string_view path;         // as requested: "/", "/dashboard.js", "/dashboard.css"
  std::string_view contentType;  // with its charset
  std::string_view bytes;
};

// The file served at path; nullptr when there is none.
const DashboardFile* FindDashboardFile(std::string_view path);
