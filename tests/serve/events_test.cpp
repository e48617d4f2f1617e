// The event stream: a client sees the station's events in order, resumes after the last
// one it saw with Last-Event-ID, hears a keep-alive comment when nothing happens, and open
// streams leave threads for the API.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "serve/event_stream.h"
#include "serve/serve_fixture.h"

namespace {

using namespace std::chrono_literals;

// Reads a stream on a thread of its own until it has seen `until` (or the server ends it).
class StreamReader {
 public:
  StreamReader(int port, httplib::Headers headers, std::string until)
      : until_(std::move(until)), thread_([this, port, headers] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(60, 0);
          auto r = client.Get("/api/v1/events", headers, [this](const char* data, size_t n) {
            std::lock_guard lock(mutex_);
            text_.append(data, n);
            changed_.notify_all();
            return text_.find(until_) == std::string::npos;
          });
          std::lock_guard lock(mutex_);
          ended_ = true;
          changed_.notify_all();
        }) {}
  ~StreamReader() { thread_.join(); }
  // The text once it holds `until` or the stream ended (generous time-out).
  std::string Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return ended_ || text_.find(until_) != std::string::npos; });
    return text_;
  }

 private:
  std::string until_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

class Events : public ServeFixture {
 protected:
  // Waits until at least n streams are subscribed (the server's threads run them). A
  // stream whose client has gone stays subscribed until its next write fails, so there
  // may be more for a while.
  void WaitForListeners(size_t n) {
    for (int i = 0; i < 6000 && station_.Listeners() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(station_.Listeners(), n);
  }
};

TEST_F(Events, AClientSeesTheEventsInOrderAndResumesAfterTheLastItSaw) {
  station_.Emit("log", "SN1", R"({"serial":"SN1","text":"before"})");  // seq 1
  StartServer();
  {
    StreamReader reader(http_->Port(), {}, "id: 4\n");
    WaitForListeners(1);
    station_.Emit("state", "SN1", R"({"serial":"SN1","state":"running"})");
    station_.Emit("progress", "SN1", R"({"serial":"SN1","percent":40})");
    station_.Emit("record", "SN1", R"({"serial":"SN1","result":"ok"})");
    // Without Last-Event-ID: from now on, the kept event before is not sent.
    EXPECT_EQ(reader.Wait(),
              "id: 2\nevent: state\ndata: {\"serial\":\"SN1\",\"state\":\"running\"}\n\n"
              "id: 3\nevent: progress\ndata: {\"serial\":\"SN1\",\"percent\":40}\n\n"
              "id: 4\nevent: record\ndata: {\"serial\":\"SN1\",\"result\":\"ok\"}\n\n");
  }
  // The client saw 2 and comes back: 3 and 4 from what the station kept, then 5 as it
  // happens, each once.
  StreamReader resumed(http_->Port(), {{"Last-Event-ID", "2"}}, "id: 5\n");
  WaitForListeners(1);
  station_.Emit("amended", "SN1", R"({"serial":"SN1","result":"out of step after success"})");
  const std::string text = resumed.Wait();
  EXPECT_EQ(text.find("id: 3\n"), 0u) << text;
  EXPECT_LT(text.find("id: 4\n"), text.find("id: 5\nevent: amended\n"));
  EXPECT_EQ(text.find("id: 2\n"), std::string::npos);
  EXPECT_EQ(text.find("id: 4\n"), text.rfind("id: 4\n"));
}

TEST_F(Events, AQuietStreamHearsKeepAliveComments) {
  ServeConfig config;
  config.keepAlive = 50ms;
  StartServer(config);
  StreamReader reader(http_->Port(), {}, ": keep-alive\n\n");
  EXPECT_NE(reader.Wait().find(": keep-alive\n\n"), std::string::npos);
}

TEST_F(Events, OpenStreamsLeaveThreadsForTheApi) {
  ServeConfig config;
  config.threads = 8;
  // A closed client is noticed at the next write: keep-alives come often here.
  config.keepAlive = 100ms;
  StartServer(config);
  {
    // Half the threads may hold streams; the next stream is refused, requests answered.
    std::vector<std::unique_ptr<StreamReader>> readers;
    for (int i = 0; i < 4; ++i)
      readers.push_back(
          std::make_unique<StreamReader>(http_->Port(), httplib::Headers{}, "id: 1\n"));
    WaitForListeners(4);
    const Got refused = Request("GET", "/api/v1/events");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("too_many_streams"), std::string::npos);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Request("GET", "/api/v1/programmers").status, 200);
    station_.Emit("log", "SN1", R"({"serial":"SN1"})");
    for (auto& r : readers) EXPECT_NE(r->Wait().find("id: 1\n"), std::string::npos);
  }
  // A stream that ended gives its place back.
  for (int i = 0; i < 6000 && station_.Listeners() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(station_.Listeners(), 0u);
}

TEST_F(Events, StoppingTheServerEndsTheStreams) {
  StartServer();
  StreamReader reader(http_->Port(), {}, "never sent");
  WaitForListeners(1);
  StopServer();
  EXPECT_EQ(reader.Wait(), "");
  EXPECT_EQ(station_.Listeners(), 0u);
}

TEST(SseText, AnEventIsItsIdTypeAndOneLineOfData) {
  EXPECT_EQ(SseEventText({7, "log", "SN1", "{\"a\":\"x\ny\"}"}),
            "id: 7\nevent: log\ndata: {\"a\":\"x y\"}\n\n");
}

}  // namespace
