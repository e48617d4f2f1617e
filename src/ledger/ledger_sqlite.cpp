// The embedded ledger: one SQLite file a station. Write-ahead logging lets readers go on
// while one process writes; a take starts with BEGIN IMMEDIATE, so the processes of a
// station allocate one after the other, waiting for each other up to the busy time-out.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ledger/sql_ledger.h"

namespace {

// How long a statement waits for another process's write lock before it is retried.
constexpr int kBusyTimeoutMs = 10000;

const SqlDialect kSqliteDialect = {
    "INTEGER PRIMARY KEY",
    "BEGIN IMMEDIATE",
    "",
};

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  SqlStatus Run(const std::string& sql, const std::vector<SqlValue>& params,
                std::vector<SqlRow>* rows, std::string* error) override {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, error);
    for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
      std::string name = "$";
      name += std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(statement, name.c_str());
      if (index == 0) continue;  // not used by this statement
      if (const auto* n = std::get_if<int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(statement, index, *n);
      } else if (const auto* s = std::get_if<std::string>(&params[i])) {
        rc = sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()),
                               SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_null(statement, index);
      }
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc != SQLITE_ROW) break;
      if (!rows) continue;
      SqlRow row;
      const int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return Fail(rc, error);
    return SqlStatus::kOk;
  }

  const SqlDialect& Dialect() const override { return kSqliteDialect; }

 private:
  SqlStatus Fail(int rc, std::string* error) {
    if (error) *error = std::string("SQLite: ") + sqlite3_errmsg(db_);
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SqlStatus::kRetry
                                                              : SqlStatus::kFailed;
  }

  sqlite3* db_;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqliteConnection(const std::string& path,
                                                    std::chrono::milliseconds busyWait,
                                                    std::string* error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, static_cast<int>(std::min<int64_t>(kBusyTimeoutMs, busyWait.count())));
  auto connection = std::make_unique<SqliteConnection>(db);
  // A taken range must survive a power cut once the take has returned: full sync on
  // commit. Switching to WAL needs a moment alone with the file; a busy file is retried.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                             "PRAGMA foreign_keys = ON"}) {
    std::string why;
    SqlStatus s = SqlStatus::kRetry;
    for (int attempt = 0; attempt < 100 && s == SqlStatus::kRetry; ++attempt) {
      std::vector<SqlRow> ignored;
      s = connection->Run(pragma, {}, &ignored, &why);
      if (s == SqlStatus::kRetry) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s != SqlStatus::kOk) {
      if (error) *error = path + ": " + why;
      return nullptr;
    }
  }
  return connection;
}
