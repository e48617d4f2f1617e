/*
 * Answers HTTP requests by turning them into calls on a StationControl and read-only queries of
 * the ledger, with replies mostly in JSON. A request first passes Refusal, the token rule, then
 * reaches a route set up in Routes, whose handler builds an ApiReply that Answer copies into the
 * response; POST bodies go through ReadBody before that. The constructor registers the routes, and
 * the caller then calls Bind, Serve and, from another thread, Stop. Request threads share the set
 * of open event streams and the stopping flag, both under streamsMutex. The ledger is opened anew
 * for a request that needs it, so no ledger handle is shared between threads.
 */
#include "serve/station_http.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "cli/args.h"
#include "cli/json_writer.h"
#include "cli/ledger_cli.h"
#include "commands/ledger_access.h"
#include "core/texts.h"
#include "ledger/operation_record.h"
#include "serve/api_reply.h"
#include "serve/dashboard_files.h"
#include "serve/event_stream.h"
#include "serve/run_request.h"
#include "serve/serve_token.h"
#include "serve/station_summary.h"

namespace {

// The refusal texts in ReadBody and DefaultError spell this limit out as 64 KiB, so they change
// with it.
constexpr size_t kMaxBody = 64 * 1024;
// What the server reads at most before it gives up on a request; bodies over kMaxBody are
// refused as they arrive, with or without a length.
constexpr size_t kMaxRead = 1024 * 1024;
// JobRanges reads no more than this of a job file; a longer one is cut here before it is parsed.
constexpr size_t kMaxJobFile = 1024 * 1024;
// One week, 168 hours; the error text in Summary names that number.
constexpr int kMaxHours = 7 * 24;
// The error text in Records names this number too.
constexpr int64_t kMaxLimit = 100000;

// A whole decimal number in [low, high], else nullopt.
std::optional<int64_t> NumberIn(const std::string& text, int64_t low, int64_t high) {
  // Twelve digits make at most 999999999999, so the sum below cannot overflow an int64_t. Longer
  // text is refused even when leading zeros make its value small.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    // Signs, spaces and decimal points fail here, so "-1" and "1.5" are refused rather than read
    // in part.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

void Answer(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.contentType.c_str());
}

// The body, read up to kMaxBody; nullopt when it is longer or cannot be read, with the
// refusal answered.
std::optional<std::string> ReadBody(const httplib::Request& req,
                                    const httplib::ContentReader& reader, httplib::Response& res) {
  const ApiReply tooLargeReply = ErrorReply(413, "the request body is over 64 KiB", "too_large");
  // The test for more than 9 digits comes before std::stoul, so the number converted is at most
  // 999999999, which fits even where unsigned long has 32 bits. A declared 70000 is over kMaxBody
  // but under kMaxRead: it is read, thrown away and answered with 413. A declared 2000000 is
  // refused without reading.
  const std::string length = req.get_header_value("Content-Length");
  const bool lengthTooLarge =
      length.size() > 9 || (!length.empty() && std::stoul(length) > kMaxBody);
  // More than the server reads at all: refused unread (the client may see its write fail).
  if (lengthTooLarge && (length.size() > 9 || std::stoul(length) > kMaxRead)) {
    Answer(res, tooLargeReply);
    return std::nullopt;
  }
  // A request with neither a length nor a transfer coding has no body (HTTP/1.1); httplib
  // would read one to the connection's end, which a client such as `curl -X POST` only
  // closes after its time-out.
  if (length.empty() && !req.has_header("Transfer-Encoding")) return std::string();
  std::string body;
  // Starts true for a declared length over the limit, so that not even the first bytes of such a
  // body are stored.
  bool tooLarge = lengthTooLarge;
  const bool read = reader([&](const char* data, size_t n) {
    // A body of a declared length is read to its end, so that the client sees the answer;
    // one without a length is cut off once it passes the limit.
    if (tooLarge || body.size() + n > kMaxBody) {
      tooLarge = true;
      // True keeps the reader going and drops the data, for a declared length; false stops it at
      // once, for a chunked body whose end is unknown.
      return lengthTooLarge;
    }
    body.append(data, n);
    return true;
  });
  // Tested before read: a body cut off by the receiver also makes the reader report failure, and
  // the client should get 413 for it, not 400.
  if (tooLarge) {
    Answer(res, tooLargeReply);
    return std::nullopt;
  }
  if (!read) {
    Answer(res, ErrorReply(400, "the request body cannot be read", "bad_request"));
    return std::nullopt;
  }
  return body;
}

// The text an error status gets when no route wrote one (no route, a body over the limit).
ApiReply DefaultError(int status) {
  // The error handler in Routes uses these texts for replies that httplib ends without a body, so
  // clients find the same JSON error form there as from a route.
  switch (status) {
    case 404:
      return ErrorReply(404, "no such resource", "not_found");
    case 413:
      return ErrorReply(413, "the request body is over 64 KiB", "too_large");
    case 400:
      return ErrorReply(400, "the request cannot be read", "bad_request");
    default:
      return ErrorReply(status, "the request failed", "http_" + std::to_string(status));
  }
}

}  // namespace

bool IsLoopbackAddress(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Holds the station by reference, so the StationControl must outlive this object. Lambdas
// registered with the server capture this, so the object must also stay at one address, which the
// unique_ptr in StationHttp sees to.
struct StationHttp::Impl {
  Impl(StationControl& s, ServeConfig c) : station(s), config(std::move(c)) {}

  StationControl& station;
  ServeConfig config;
  httplib::Server server;
  int port = 0;

  // Guards streams and stopping, which request threads and the caller of Stop both use.
  std::mutex streamsMutex;
  std::set<std::shared_ptr<EventStream>> streams;
  // Set by Stop and not cleared again; Events reads it so that a stream opened after Stop has
  // closed the others is closed as well.
  bool stopping = false;

  bool TokenRequired() const { return !IsLoopbackAddress(config.host); }
  std::time_t Now() const { return config.now ? config.now() : std::time(nullptr); }

  // The token rule, before any route: nullopt lets the request through.
  std::optional<ApiReply> Refusal(const httplib::Request& req) const {
    // A token in a URL ends up in logs and histories: it is never read from there.
    if (req.has_param("token") || req.has_param("access_token"))
      return ErrorReply(401, "the token goes in the Authorization header, never in the URL",
                        "token_in_url");
    // The URL check above comes first, so it holds on loopback and for a public dashboard too.
    if (!TokenRequired()) return std::nullopt;
    // Opens reading only: starting and aborting are POST requests and still need the token.
    if (req.method == "GET" && config.publicDashboard) return std::nullopt;
    // The page's own files hold no station data, and a browser cannot send a header when
    // it opens a page: they load without the token, which the page then asks for.
    if (req.method == "GET" && FindDashboardFile(req.path)) return std::nullopt;
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme must be written exactly so, capital B and one space; the rest of the header is
    // compared as the token.
    if (header.empty() || header.compare(0, kBearer.size(), kBearer) != 0)
      return ErrorReply(401, "this station needs its token (Authorization: Bearer ...)",
                        "token_missing");
    if (!TokenMatches(std::string_view(header).substr(kBearer.size()), config.token))
      return ErrorReply(401, "the token is not this station's", "token_wrong");
    return std::nullopt;
  }

  // A station whose first record is still to come has no SQLite file yet: it has no
  // records, which is no failure of the ledger.
  bool LedgerNotMadeYet() const {
    // Parse errors are dropped here: the result is then false, and the OpenReader call that
    // follows reports what is wrong.
    std::string error;
    const auto location = ParseLedgerLocation(config.ledger, &error);
    std::error_code missing;
    // When the check itself fails, for example for lack of access, the file does not count as
    // absent. The caller then tries to open it and answers with the real error instead of an empty
    // list.
    return location && location->kind == LedgerLocation::Kind::kSqlite &&
           !std::filesystem::exists(location->target, missing) && !missing;
  }

  // On failure returns null and fills refusal with the 503 to send; on success refusal is left
  // alone. The name is for the caller's own error texts.
  std::unique_ptr<Ledger> OpenReader(std::string& name, ApiReply& refusal) const {
    LedgerOptions reader;
    reader.readOnly = true;
    std::string error;
    auto ledger = OpenProductionLedger(config.ledger, &name, &error, reader);
    if (!ledger)
      refusal = ErrorReply(503, "the ledger cannot be read: " + error, "ledger_unavailable");
    return ledger;
  }

  ApiReply Station() const {
    // The reply carries the display form of the ledger's location, not the configured value; shown
    // stays empty when that value cannot be parsed.
    std::string error, shown;
    if (const auto location = ParseLedgerLocation(config.ledger, &error))
      shown = DisplayName(*location);
    return JsonReply(JsonObject()
                         .Add("station", config.station)
                         .Add("version", config.version)
                         .Add("ledger", shown)
                         .Add("token_required", TokenRequired())
                         .Add("public_dashboard", config.publicDashboard)
                         .str());
  }

  ApiReply Programmers() {
    std::vector<std::string> items;
    for (const ProgrammerState& p : station.Programmers()) items.push_back(ProgrammerStateJson(p));
    return JsonReply(JsonObject().AddRaw("programmers", JsonArray(items)).str());
  }

  // Looks the serial up by exact match in the station's present list, so the answer is the state
  // at this moment.
  ApiReply Programmer(const std::string& serial) {
    for (const ProgrammerState& p : station.Programmers())
      if (p.serial == serial) return JsonReply(ProgrammerStateJson(p));
    return ErrorReply(404, "no programmer " + serial + " at this station", "unknown_programmer");
  }

  ApiReply Jobs() {
    std::vector<std::string> items;
    for (const JobEntry& j : station.Jobs()) items.push_back(JobJson(j));
    return JsonReply(JsonObject().AddRaw("jobs", JsonArray(items)).str());
  }

  ApiReply Runs(const std::string& body) {
    ApiReply refusal;
    const std::optional<RunRequest> run = ParseRunRequest(body, refusal);
    if (!run) return refusal;
    // This list serves only the reply; Start gets run->programmers as it was parsed. When all are
    // asked for, the reply names the programmers known just before the start, without those in the
    // state "gone".
    std::vector<std::string> started = run->programmers;
    if (run->all) {
      for (const ProgrammerState& p : station.Programmers())
        if (p.state != "gone") started.push_back(p.serial);
    }
    const ControlOutcome outcome = station.Start(run->job, run->programmers);
    // A refusal by the station ends here, so "started" is reported only after Start has accepted
    // the run.
    if (outcome.refusal != ControlRefusal::kNone) return RefusalReply(outcome);
    std::vector<std::string> quoted;
    for (const std::string& s : started) quoted.push_back(JsonQuote(s));
    return JsonReply(JsonObject().AddRaw("started", JsonArray(quoted)).str(), 202);
  }

  ApiReply Abort(const std::string& serial, const std::string& body) {
    ApiReply refusal;
    // A body with content is refused before the station is touched, so a malformed request aborts
    // nothing.
    if (!IsEmptyBody(body, refusal)) return refusal;
    const ControlOutcome outcome = station.Abort(serial);
    if (outcome.refusal != ControlRefusal::kNone) return RefusalReply(outcome);
    return JsonReply(JsonObject().Add("aborting", serial).str(), 202);
  }

  // The query is checked before the ledger is looked at, so a wrong since or limit gets 400 even
  // while there is no ledger file.
  ApiReply Records(const httplib::Request& req) const {
    const std::string since = req.get_param_value("since");
    if (!since.empty() && !IsSinceValue(since))
      return ErrorReply(400, "since takes a date (YYYY-MM-DD) or a UTC time (YYYY-MM-DDTHH:MM:SS)",
                        "bad_query");
    std::optional<int64_t> limit;
    if (req.has_param("limit")) {
      limit = NumberIn(req.get_param_value("limit"), 1, kMaxLimit);
      if (!limit) return ErrorReply(400, "limit takes a number from 1 to 100000", "bad_query");
    }
    if (LedgerNotMadeYet()) return JsonReply(R"({"records":[]})");
    std::string name;
    ApiReply refusal;
    auto ledger = OpenReader(name, refusal);
    if (!ledger) return refusal;
    std::vector<StoredRecord> records;
    if (const std::string error = ledger->Records({SinceAsStored(since), {}}, records);
        !error.empty())
      return ErrorReply(503, "the ledger " + name + " cannot be read: " + error,
                        "ledger_unavailable");
    // The limit is applied after the query: it keeps the first records in the order the ledger
    // gave them and drops the rest.
    if (limit && records.size() > static_cast<size_t>(*limit))
      records.resize(static_cast<size_t>(*limit));
    std::vector<std::string> items;
    for (const StoredRecord& r : records) {
      JsonObject line;
      // The column table pairs each JSON name with a pointer to a record member, so a column added
      // to the table appears in this reply without a change here.
      for (size_t i = 0; i < kRecordColumnCount; ++i)
        line.Add(kRecordColumns[i].name, r.record.*kRecordColumns[i].field);
      items.push_back(line.str());
    }
    return JsonReply(JsonObject().AddRaw("records", JsonArray(items)).str());
  }

  std::vector<JobRange> JobRanges() {
    std::vector<JobRange> out;
    for (const JobEntry& j : station.Jobs()) {
      // IsJobName is checked before the name becomes part of a path. Jobs with a problem or
      // without rolling codes have no range to count.
      if (!j.rollingCodes || !j.problem.empty() || !IsJobName(j.name)) continue;
      std::ifstream in(config.jobsFolder + "/" + j.name, std::ios::binary);
      std::string text(kMaxJobFile, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // A short file ends the read early, and gcount tells how much came. A file that cannot be
      // opened gives 0, so the text is empty and JobRangeOf yields no range; the summary then
      // leaves that job out instead of failing.
      text.resize(static_cast<size_t>(in.gcount()));
      if (auto range = JobRangeOf(j.name, text)) out.push_back(std::move(*range));
    }
    return out;
  }

  ApiReply Summary(const httplib::Request& req) {
    SummaryInput in;
    if (req.has_param("hours")) {
      const auto hours = NumberIn(req.get_param_value("hours"), 1, kMaxHours);
      if (!hours) return ErrorReply(400, "hours takes a number from 1 to 168", "bad_query");
      in.hours = static_cast<int>(*hours);
    }
    // Taken once, so that the ledger query and the buckets of the summary use the same window.
    in.now = Now();
    // Without a ledger file, records and ranges stay empty and the summary is still answered, with
    // the whole code space counted as free.
    if (!LedgerNotMadeYet()) {
      std::string name;
      ApiReply refusal;
      auto ledger = OpenReader(name, refusal);
      if (!ledger) return refusal;
      const std::string since = SinceAsStored(UtcTimeText(SummaryWindowStart(in.now, in.hours)));
      std::string error = ledger->Records({since, {}}, in.records);
      // Ranges are asked for only when the records were read, so the first error is the one
      // reported. They carry no time limit, because a range taken before the window still holds
      // its codes.
      if (error.empty()) error = ledger->Ranges(in.ranges);
      if (!error.empty())
        return ErrorReply(503, "the ledger " + name + " cannot be read: " + error,
                          "ledger_unavailable");
    }
    in.jobs = JobRanges();
    return JsonReply(SummaryJson(in));
  }

  ApiReply Texts(const httplib::Request& req) const {
    // Without lang, the texts come in the language the server itself runs in; an unknown name is
    // refused rather than replaced by a default.
    Language language = CurrentLanguage();
    if (req.has_param("lang")) {
      const std::optional<Language> asked = ParseLanguageName(req.get_param_value("lang"));
      if (!asked) return ErrorReply(400, "lang takes zh or en", "bad_query");
      language = *asked;
    }
    JsonObject texts;
    for (const Msg msg : MessagesWithIdPrefix("dashboard."))
      texts.Add(MessageId(msg), CatalogueText(msg, language));
    return JsonReply(JsonObject()
                         .Add("lang", language == Language::kEnglish ? "en" : "zh")
                         .Add("texts", texts)
                         .str());
  }

  void Events(const httplib::Request& req, httplib::Response& res) {
    // Empty when the client sends no id, which EventStream is told apart from id 0.
    std::optional<uint64_t> lastSeen;
    if (req.has_header("Last-Event-ID")) {
      // NumberIn takes at most 12 digits, so that is the limit that counts here, not the upper
      // bound given.
      const auto id = NumberIn(req.get_header_value("Last-Event-ID"), 0, INT64_MAX / 10);
      if (!id) return Answer(res, ErrorReply(400, "Last-Event-ID takes an event id", "bad_query"));
      lastSeen = static_cast<uint64_t>(*id);
    }
    std::shared_ptr<EventStream> stream;
    {
      std::lock_guard lock(streamsMutex);
      // With 32 threads, 16 streams may be open. With threads at 1 or less the limit is one
      // stream, and Routes still makes two threads, so one is left for other requests.
      if (static_cast<int>(streams.size()) >= std::max(1, config.threads / 2))
        return Answer(res, ErrorReply(503, "too many event streams are open", "too_many_streams"));
      // Counting, creating and inserting happen under one lock: otherwise two requests could both
      // take the last place, or Stop could run in between and miss the new stream.
      stream = std::make_shared<EventStream>(station, lastSeen);
      if (stopping) stream->Close();
      streams.insert(stream);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, keepAlive = config.keepAlive](size_t, httplib::DataSink& sink) {
          const std::string text = stream->Next(keepAlive);
          // An empty text ends the response, so Next has to return some text for as long as the
          // connection should stay open.
          if (text.empty()) {
            sink.done();
            return true;
          }
          // A failed write, such as after the client has gone, returns false, and httplib then
          // ends the response.
          return sink.write(text.data(), text.size());
        },
        [this, stream](bool) {
          // Runs when httplib is finished with the response, whether it ended well or not. Only
          // this frees the stream's place in the limit.
          std::lock_guard lock(streamsMutex);
          streams.erase(stream);
        });
  }

  void Routes() {
    // Set well above kMaxBody so that ReadBody, not httplib, answers for bodies between the two
    // limits.
    server.set_payload_max_length(kMaxRead);
    const size_t threads = static_cast<size_t>(std::max(2, config.threads));
    // httplib calls this when listening starts and takes ownership of the pool, so threads is
    // captured by value.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Handled stops the request here, so no route runs; each refusal from this check is a 401,
      // which is why the header naming the scheme goes with it.
      if (const auto refusal = Refusal(req)) {
        Answer(res, *refusal);
        res.set_header("WWW-Authenticate", "Bearer");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // httplib calls this for error statuses set by routes as well; the test for an empty body
      // keeps their own error text.
      if (res.body.empty()) Answer(res, DefaultError(res.status));
    });
    // The client learns only that the request failed; the exception's own text is not sent.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          Answer(res, ErrorReply(500, "the server failed on this request", "internal"));
        });
    // Wraps a member without arguments as a handler. The pointer type is non-const, so Station,
    // which is const, does not fit and has a lambda of its own.
    auto json = [this](ApiReply (Impl::*route)()) {
      return [this, route](const httplib::Request&, httplib::Response& res) {
        Answer(res, (this->*route)());
      };
    };
    server.Get("/api/v1/station",
               [this](const httplib::Request&, httplib::Response& res) { Answer(res, Station()); });
    server.Get("/api/v1/programmers", json(&Impl::Programmers));
    // The group matches a single path segment, so a path ending in /abort does not land here.
    server.Get(R"(/api/v1/programmers/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 Answer(res, Programmer(req.matches[1]));
               });
    server.Get("/api/v1/jobs", json(&Impl::Jobs));
    server.Post("/api/v1/runs", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      // An empty optional means that ReadBody has already written the refusal, so nothing more may
      // be answered. An empty body is still a value and goes on to Runs.
      if (const auto body = ReadBody(req, reader, res)) Answer(res, Runs(*body));
    });
    server.Post(R"(/api/v1/programmers/([^/]+)/abort)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                  if (const auto body = ReadBody(req, reader, res))
                    Answer(res, Abort(req.matches[1], *body));
                });
    server.Get("/api/v1/records", [this](const httplib::Request& req, httplib::Response& res) {
      Answer(res, Records(req));
    });
    server.Get("/api/v1/summary", [this](const httplib::Request& req, httplib::Response& res) {
      Answer(res, Summary(req));
    });
    server.Get("/api/v1/texts", [this](const httplib::Request& req, httplib::Response& res) {
      Answer(res, Texts(req));
    });
    server.Get("/api/v1/events",
               [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });
    server.Get(R"(/|/dashboard\.js|/dashboard\.css)",
               [](const httplib::Request& req, httplib::Response& res) {
                 const DashboardFile* file = FindDashboardFile(req.path);
                 // Covers a path that the pattern lets through but for which no file is found.
                 if (!file) return Answer(res, DefaultError(404));
                 res.set_content(file->bytes.data(), file->bytes.size(),
                                 std::string(file->contentType).c_str());
               });
  }
};

StationHttp::StationHttp(StationControl& station, ServeConfig config)
    : impl_(std::make_unique<Impl>(station, std::move(config))) {
  // Routes come before listening, so no request can arrive at a server without its token check.
  impl_->Routes();
}

StationHttp::~StationHttp() {
  // Harmless when nothing is being served. A thread inside Serve must have returned before the
  // object is destroyed, since it works on the server held here.
  Stop();
}

bool StationHttp::TokenRequired() const {
  return impl_->TokenRequired();
}

std::string StationHttp::Bind() {
  const ServeConfig& c = impl_->config;
  // Checked before a socket is opened, so a station open to the network without a token does not
  // start at all.
  if (TokenRequired() && c.token.empty())
    return "a station listening on " + c.host + " needs its token";
  // An IPv6 address may be configured in brackets, but the socket call takes it bare: "[::1]"
  // becomes "::1". Error texts keep the configured form.
  std::string host = c.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (c.port == 0) {
    // The system picks the port, and Port() gives it from here on; a negative result means that
    // binding failed.
    impl_->port = impl_->server.bind_to_any_port(host);
    if (impl_->port < 0) return "cannot listen on " + c.host;
  } else {
    if (!impl_->server.bind_to_port(host, c.port))
      return "cannot listen on " + c.host + ":" + std::to_string(c.port);
    impl_->port = c.port;
  }
  return {};
}

int StationHttp::Port() const {
  return impl_->port;
}

void StationHttp::Serve() {
  // Blocks the calling thread until Stop ends the server.
  impl_->server.listen_after_bind();
}

void StationHttp::Stop() {
  {
    // The streams are closed before the server stops: their threads may be waiting in Next, and
    // httplib waits for its pool's threads before listening ends. The lock is released before
    // server.stop(), since ending responses take it to leave the set. The destructor calls this
    // again after an earlier Stop.
    std::lock_guard lock(impl_->streamsMutex);
    impl_->stopping = true;
    for (const auto& stream : impl_->streams) stream->Close();
  }
  impl_->server.stop();
}
