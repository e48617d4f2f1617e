// A StationHttp on a free port of the loopback (or of every address, where the token is
// needed) over a FakeStation and a real SQLite ledger in a temporary station folder.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "commands/ledger_access.h"
#include "serve/fake_station.h"
#include "serve/station_http.h"
#include "support/temp_dir.h"

class ServeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("QARVEL_STATION_DIR");
    if (saved) savedStation_ = saved;
    hadStation_ = saved != nullptr;
    setenv("QARVEL_STATION_DIR", dir_.path().c_str(), 1);
    ledgerPath_ = dir_.path() + "/ledger.db";
    std::string error;
    ledger_ = OpenLedger({LedgerLocation::Kind::kSqlite, ledgerPath_}, &error);
    ASSERT_TRUE(ledger_) << error;
    station_.AddProgrammer("SN1");
    station_.AddProgrammer("SN2");
    station_.AddJob({"good.qjob", "program", "TQ3K7001", "L1", "d1", false, {}});
    station_.AddJob({"broken.qjob", "program", "", "", "", false, "the seal is broken"});
  }
  void TearDown() override {
    StopServer();
    hadStation_ ? setenv("QARVEL_STATION_DIR", savedStation_.c_str(), 1)
                : unsetenv("QARVEL_STATION_DIR");
  }

  // Starts the server; host "0.0.0.0" makes the token required.
  void StartServer(ServeConfig config = {}) {
    config.port = 0;
    config.ledger = ledgerPath_;
    config.station = "bench-1";
    config.version = "9.9.9";
    config.jobsFolder = dir_.path() + "/jobs";
    http_ = std::make_unique<StationHttp>(station_, config);
    ASSERT_EQ(http_->Bind(), "");
    thread_ = std::thread([this] { http_->Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", http_->Port());
    client_->set_read_timeout(30, 0);
    // httplib's function-local statics (regexes among them) are first used here, on this
    // thread, before a test starts clients on threads of their own: ThreadSanitizer cannot
    // see the guard of a static inside the uninstrumented library, and would report their
    // first use on two threads at once. Neither request reaches the station.
    (void)client_->Get("/api/v1/station");
    (void)client_->Post("/api/v1/none", "{}", "application/json");
  }
  void StopServer() {
    if (!http_) return;
    http_->Stop();
    thread_.join();
    http_.reset();
  }

  // The status and body of a request (body empty: a GET or a POST without body).
  struct Got {
    int status = 0;
    std::string body;
    std::string contentType;
  };
  Got Request(const std::string& method, const std::string& path, const std::string& body = {},
              const httplib::Headers& headers = {}) {
    httplib::Result r = method == "POST" ? client_->Post(path, headers, body, "application/json")
                                         : client_->Get(path, headers);
    if (!r) return {-1, httplib::to_string(r.error()), {}};
    return {r->status, r->body, r->get_header_value("Content-Type")};
  }

  TempDir dir_;
  std::string ledgerPath_;
  std::unique_ptr<Ledger> ledger_;
  FakeStation station_;
  std::unique_ptr<StationHttp> http_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;

 private:
  std::string savedStation_;
  bool hadStation_ = false;
};
