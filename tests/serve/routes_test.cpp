// The API's routes against a fake station and a real ledger: what each request answers,
// every refusal with its status and error id, and what reaches the station.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/json_reader.h"
#include "serve/serve_fixture.h"

namespace {

// Where there is no id, the text returned holds the whole body, so a failed comparison shows what
// the server really sent.
std::string ErrorId(const std::string& body) {
  std::string error;
  const auto json = ParseJson(body, &error);
  if (!json) return "(not JSON: " + body + ")";
  const JsonNode* id = json->Find("error_id");
  return id ? id->text : "(no error_id: " + body + ")";
}

class Routes : public ServeFixture {};

TEST_F(Routes, RequestsAndRefusalsAnswerTheirStatusAndErrorId) {
  StartServer();
  // SN3 is running from the start, which gives the table a busy programmer. SN1 and SN2 come idle
  // from the fixture, good.qjob can run and broken.qjob cannot.
  station_.AddProgrammer("SN3", "running");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* errorId;  // "" for a success
  } cases[] = {
      {"GET", "/api/v1/station", "", 200, ""},
      {"GET", "/api/v1/programmers", "", 200, ""},
      {"GET", "/api/v1/programmers/SN1", "", 200, ""},
      {"GET", "/api/v1/programmers/NOPE", "", 404, "unknown_programmer"},
      {"GET", "/api/v1/jobs", "", 200, ""},
      {"GET", "/api/v1/nothing", "", 404, "not_found"},
      {"POST", "/api/v1/runs", "{\"job\":", 400, "bad_json"},
      {"POST", "/api/v1/runs", "[1,2]", 400, "wrong_type"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","all":true,"speed":3})", 400, "unknown_field"},
      {"POST", "/api/v1/runs", R"({"job":7,"all":true})", 400, "wrong_type"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","all":"yes"})", 400, "wrong_type"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":"SN1"})", 400, "wrong_type"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":[1]})", 400, "wrong_type"},
      {"POST", "/api/v1/runs", R"({"programmers":["SN1"]})", 400, "missing_field"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob"})", 400, "missing_field"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":[]})", 400, "missing_field"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1"],"all":true})", 400,
       "missing_field"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1","SN1"]})", 400,
       "duplicate_programmer"},
      {"POST", "/api/v1/runs", R"({"job":"../good.qjob","programmers":["SN1"]})", 404,
       "unknown_job"},
      {"POST", "/api/v1/runs", R"({"job":".good.qjob","programmers":["SN1"]})", 404, "unknown_job"},
      {"POST", "/api/v1/runs", R"({"job":"a\\b.qjob","programmers":["SN1"]})", 404, "unknown_job"},
      {"POST", "/api/v1/runs", R"({"job":"none.qjob","programmers":["SN1"]})", 404, "unknown_job"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1","SN9"]})", 404,
       "unknown_programmer"},
      {"POST", "/api/v1/runs", R"({"job":"broken.qjob","programmers":["SN1"]})", 422,
       "job_cannot_run"},
      {"POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1","SN3"]})", 409, "busy"},
      {"POST", "/api/v1/runs", std::string(70 * 1024, ' ') + "{}", 413, "too_large"},
      {"POST", "/api/v1/runs", std::string(1000 * 1024, ' ') + "{}", 413, "too_large"},
      {"POST", "/api/v1/programmers/SN3/abort", std::string(65 * 1024, ' '), 413, "too_large"},
      {"POST", "/api/v1/programmers/SN1/abort", "", 409, "not_running"},
      {"POST", "/api/v1/programmers/SN9/abort", "", 404, "unknown_programmer"},
      {"POST", "/api/v1/programmers/SN3/abort", R"({"now":true})", 400, "unknown_field"},
      {"GET", "/api/v1/records?since=yesterday", "", 400, "bad_query"},
      {"GET", "/api/v1/records?limit=0", "", 400, "bad_query"},
      {"GET", "/api/v1/records?limit=x", "", 400, "bad_query"},
      {"GET", "/api/v1/summary?hours=0", "", 400, "bad_query"},
      {"GET", "/api/v1/summary?hours=169", "", 400, "bad_query"},
      {"GET", "/api/v1/texts?lang=fr", "", 400, "bad_query"},
  };
  // All cases share one server and one station, so a row must not change what a later one relies
  // on. No POST in the table succeeds: SN1 stays idle for its not_running row, and SN3 keeps
  // running because its aborts are refused for their bodies.
  for (const Case& c : cases) {
    // The body is cut to 80 characters, or the rows with up to 1000 KiB of spaces would flood the
    // output of a failure.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 80));
    const Got got = Request(c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << got.body;
    // Successes have an empty id and skip this check; a refusal has to be JSON as well as carry
    // the right id.
    if (*c.errorId) {
      EXPECT_EQ(ErrorId(got.body), c.errorId);
      EXPECT_EQ(got.contentType, "application/json");
    }
  }
  // None of the refused starts reached a programmer.
  EXPECT_TRUE(station_.Started().empty());
}

TEST_F(Routes, StationProgrammersAndJobsAreTheStationsState) {
  StartServer();
  // Whole bodies are compared as text, so the order of the fields and the lack of spaces are part
  // of what is checked.
  EXPECT_EQ(Request("GET", "/api/v1/station").body,
            R"({"station":"bench-1","version":"9.9.9","ledger":")" + ledgerPath_ +
                R"(","token_required":false,"public_dashboard":false})");
  EXPECT_EQ(Request("GET", "/api/v1/programmers/SN2").body,
            R"({"serial":"SN2","path":"socket:/tmp/SN2","state":"idle","job":"","percent":0,)"
            R"("chips":0,"succeeded":0,"last_result":"","last_error":""})");
  const Got list = Request("GET", "/api/v1/programmers");
  // Position 0 means the body begins with this text. SN1 comes before SN2, the order in which the
  // fixture added them.
  EXPECT_EQ(list.body.find(R"({"programmers":[{"serial":"SN1",)"), 0u) << list.body;
  EXPECT_NE(list.body.find(R"(},{"serial":"SN2",)"), std::string::npos);
  EXPECT_EQ(Request("GET", "/api/v1/jobs").body,
            R"({"jobs":[{"name":"good.qjob","operation":"program","model":"TQ3K7001","lot":"L1",)"
            R"("digest":"d1","rolling_codes":false,"problem":""},{"name":"broken.qjob",)"
            R"("operation":"program","model":"","lot":"","digest":"","rolling_codes":false,)"
            R"("problem":"the seal is broken"}]})");
}

TEST_F(Routes, AStartThenAnAbort) {
  StartServer();
  // 202 and not 200: the start is accepted, while the work on the chip would go on after the
  // answer.
  const Got start = Request("POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN2"]})");
  EXPECT_EQ(start.status, 202);
  EXPECT_EQ(start.body, R"({"started":["SN2"]})");
  EXPECT_EQ(station_.Started(), std::vector<std::string>{"SN2"});
  const Got abort = Request("POST", "/api/v1/programmers/SN2/abort");
  EXPECT_EQ(abort.status, 202);
  EXPECT_EQ(abort.body, R"({"aborting":"SN2"})");
  // Index 1 is SN2, the second programmer the fixture added.
  EXPECT_EQ(station_.Programmers()[1].state, "stopping");
  // All: every attached programmer.
  const Got all = Request("POST", "/api/v1/runs", R"({"job":"good.qjob","all":true})");
  EXPECT_EQ(all.status, 409) << all.body;  // SN2 is still stopping
  EXPECT_EQ(station_.Started(), std::vector<std::string>{"SN2"});
}

TEST_F(Routes, AllStartsEveryAttachedProgrammer) {
  // A programmer that is gone neither appears in the answer nor makes the request fail.
  station_.AddProgrammer("SN0", "gone");
  StartServer();
  const Got all = Request("POST", "/api/v1/runs", R"({"job":"good.qjob","all":true})");
  EXPECT_EQ(all.status, 202);
  EXPECT_EQ(all.body, R"({"started":["SN1","SN2"]})");
}

// Two clients start the same programmer at once: one of them gets it.
TEST_F(Routes, TwoClientsOnOneProgrammerOneIsBusy) {
  StartServer();
  // Each thread writes only its own element and both are joined before the values are read, so no
  // lock is needed.
  int statuses[2] = {};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&, i] {
      // A client for each thread means two connections, so the requests can overlap; the fixture's
      // client_ is left alone.
      httplib::Client client("127.0.0.1", http_->Port());
      auto r = client.Post("/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1"]})",
                           "application/json");
      // No answer at all becomes -1, which fails the check of the smaller status below.
      statuses[i] = r ? r->status : -1;
    });
  for (auto& c : clients) c.join();
  // Either client may win, so the statuses are compared by size and not by thread. The station
  // checks and changes the state under one lock, so the later request finds SN1 "running" and gets
  // 409.
  EXPECT_EQ(std::min(statuses[0], statuses[1]), 202);
  EXPECT_EQ(std::max(statuses[0], statuses[1]), 409);
  EXPECT_EQ(station_.Started(), std::vector<std::string>{"SN1"});
}

TEST_F(Routes, TextsAreTheCataloguesDashboardRows) {
  StartServer();
  // Titles in two languages show that the parameter really selects the texts, not just the "lang"
  // field that is sent back.
  for (const auto& [lang, title] :
       {std::pair{"zh", "产线看板"}, std::pair{"en", "Line dashboard"}}) {
    const Got got = Request("GET", std::string("/api/v1/texts?lang=") + lang);
    ASSERT_EQ(got.status, 200);
    std::string error;
    const auto json = ParseJson(got.body, &error);
    ASSERT_TRUE(json) << error;
    EXPECT_EQ(json->Find("lang")->text, lang);
    const JsonNode* texts = json->Find("texts");
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->Find("dashboard.title")->text, title);
    EXPECT_TRUE(texts->Find("dashboard.programmers"));
    // rfind from position 0 can match only at the start, so this is a test for the prefix: texts
    // from the rest of the catalogue must not be sent.
    for (const auto& [id, text] : texts->members) EXPECT_EQ(id.rfind("dashboard.", 0), 0u) << id;
  }
}

TEST_F(Routes, ThePageIsServedWithItsContentType) {
  StartServer();
  const Got page = Request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // The bytes of the file in the source tree, as built in.
  std::ifstream in(QP_DASHBOARD_DIR "/index.html", std::ios::binary);
  // Compared byte for byte, hence the binary mode: a page built in from an older index.html fails
  // here.
  EXPECT_EQ(page.body, std::string(std::istreambuf_iterator<char>(in), {}));
  for (const auto& [path, type] : {std::pair{"/dashboard.js", "text/javascript; charset=utf-8"},
                                   std::pair{"/dashboard.css", "text/css; charset=utf-8"}}) {
    const Got got = Request("GET", path);
    if (got.status == 404) continue;  // not written yet
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.contentType, type);
  }
}

}  // namespace

namespace {

// A body sent in chunks, without a length, is held to the same 64 KiB.
TEST_F(Routes, AChunkedBodyOverTheLimitIsRefused) {
  StartServer();
  const std::string chunk(8 * 1024, ' ');
  // A content provider without a length makes httplib send the body in chunks, so the server
  // cannot refuse it by a Content-Length and has to count what arrives.
  auto r = client_->Post(
      "/api/v1/runs",
      [&, sent = 0](size_t, httplib::DataSink& sink) mutable {
        // Ten chunks of 8 KiB make 80 KiB. Eight of them are exactly 64 KiB, so the ninth is the
        // first to go over the limit. The count lives in the lambda, which is why it is mutable.
        if (sent++ < 10) return sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      },
      "application/json");
  // The refusal must arrive as an answer; a connection merely dropped during the upload would fail
  // here.
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 413);
  EXPECT_NE(r->body.find("too_large"), std::string::npos) << r->body;
  EXPECT_TRUE(station_.Started().empty());
}

// `curl -X POST URL` sends neither a length nor a body: HTTP/1.1 says it has none, so the
// abort is answered at once, not after the connection's time-out with a 400.
TEST_F(Routes, APostWithoutLengthHasNoBody) {
  StartServer();
  // SN2 must be running first, or the abort would be answered with 409 not_running.
  ASSERT_EQ(Request("POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN2"]})").status,
            202);
  // A plain socket sends exactly the bytes written below, while a client library could add a
  // Content-Length of its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(http_->Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "POST /api/v1/programmers/SN2/abort HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[1024];
  // Reads only up to the blank line that ends the headers. HTTP/1.1 may keep the connection open,
  // so waiting for its end could block. A close or an error ends the loop too, and the check below
  // then shows what had arrived.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 202", 0), 0u) << answer;
  // The 202 alone is not enough: the abort must also have reached the station.
  EXPECT_EQ(station_.Programmers()[1].state, "stopping");
}

}  // namespace
