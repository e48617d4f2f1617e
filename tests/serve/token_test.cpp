// The token rule: off the loopback every POST needs the station's token in the
// Authorization header, and so does every GET unless the dashboard is public; a token in
// a URL is never taken. The token file: 64 hex digits, mode 0640, made once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "serve/serve_fixture.h"
#include "serve/serve_token.h"

namespace {

const std::string kToken(64, 'a');

class Token : public ServeFixture {
 protected:
  void StartOffLoopback(bool publicDashboard) {
    ServeConfig config;
    config.host = "0.0.0.0";
    config.token = kToken;
    config.publicDashboard = publicDashboard;
    StartServer(config);
  }
  static httplib::Headers Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }
};

TEST_F(Token, OffTheLoopbackRequestsNeedTheRightToken) {
  StartOffLoopback(false);
  const std::string run = R"({"job":"good.qjob","programmers":["SN1"]})";
  struct Case {
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
    const char* errorId;
  } cases[] = {
      {"GET", "/api/v1/station", {}, 401, "token_missing"},
      // The page loads (it holds no station data) and asks for the token.
      {"GET", "/", {}, 200, ""},
      {"GET", "/dashboard.js", {}, 200, ""},
      {"GET", "/api/v1/programmers", {}, 401, "token_missing"},
      {"GET", "/api/v1/summary", {}, 401, "token_missing"},
      {"GET", "/api/v1/events", {}, 401, "token_missing"},
      {"POST", "/api/v1/runs", {}, 401, "token_missing"},
      {"POST", "/api/v1/runs", {{"Authorization", kToken}}, 401, "token_missing"},
      {"POST", "/api/v1/runs", {{"Authorization", "Basic " + kToken}}, 401, "token_missing"},
      {"POST", "/api/v1/runs", Bearer(std::string(64, 'b')), 401, "token_wrong"},
      {"POST", "/api/v1/runs", Bearer(kToken.substr(1)), 401, "token_wrong"},
      {"POST", "/api/v1/runs", Bearer(kToken + "a"), 401, "token_wrong"},
      {"POST", "/api/v1/runs?token=" + kToken, {}, 401, "token_in_url"},
      {"GET", "/api/v1/station?access_token=" + kToken, {}, 401, "token_in_url"},
      {"GET", "/api/v1/station", Bearer(kToken), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Got got =
        Request(c.method, c.path, std::string(c.method) == "POST" ? run : "", c.headers);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (*c.errorId) {
      EXPECT_NE(got.body.find(std::string("\"error_id\":\"") + c.errorId), std::string::npos)
          << got.body;
    }
    // The token never comes back in an answer.
    EXPECT_EQ(got.body.find(kToken), std::string::npos);
  }
  EXPECT_TRUE(station_.Started().empty());
  const Got right = Request("POST", "/api/v1/runs", run, Bearer(kToken));
  EXPECT_EQ(right.status, 202) << right.body;
  EXPECT_EQ(station_.Started(), std::vector<std::string>{"SN1"});
  EXPECT_NE(
      Request("GET", "/api/v1/station", {}, Bearer(kToken)).body.find(R"("token_required":true)"),
      std::string::npos);
}

TEST_F(Token, APublicDashboardOpensTheGetsOnly) {
  StartOffLoopback(true);
  EXPECT_EQ(Request("GET", "/api/v1/programmers").status, 200);
  EXPECT_EQ(Request("GET", "/").status, 200);
  EXPECT_EQ(Request("POST", "/api/v1/runs", R"({"job":"good.qjob","all":true})").status, 401);
  EXPECT_EQ(Request("POST", "/api/v1/programmers/SN1/abort").status, 401);
  EXPECT_TRUE(station_.Started().empty());
}

TEST_F(Token, TheLoopbackNeedsNoToken) {
  StartServer();
  EXPECT_EQ(Request("POST", "/api/v1/runs", R"({"job":"good.qjob","programmers":["SN1"]})").status,
            202);
  // A token in the URL is refused there too: it would end up in logs and histories.
  EXPECT_EQ(Request("GET", "/api/v1/station?token=" + kToken).status, 401);
}

TEST(ServeToken, OffTheLoopbackAServerWithoutTokenDoesNotListen) {
  FakeStation station;
  ServeConfig config;
  config.host = "0.0.0.0";
  config.port = 0;
  StationHttp http(station, config);
  EXPECT_NE(http.Bind(), "");
}

TEST(ServeToken, TheFileIsMadeOnceWithSixtyFourHexDigitsForTheGroup) {
  TempDir dir;
  const std::string path = dir.path() + "/serve-token";
  std::string token;
  ASSERT_EQ(LoadOrCreateToken(path, dir.path(), token), "");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  struct stat folder {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  EXPECT_EQ(st.st_gid, folder.st_gid);
  std::string again;
  ASSERT_EQ(LoadOrCreateToken(path, dir.path(), again), "");
  EXPECT_EQ(again, token);
  // Another path, another token.
  std::string other;
  ASSERT_EQ(LoadOrCreateToken(dir.path() + "/other", dir.path(), other), "");
  EXPECT_NE(other, token);
  // A file that holds something else is no token.
  std::ofstream(dir.path() + "/bad") << "secret\n";
  std::string bad;
  EXPECT_NE(LoadOrCreateToken(dir.path() + "/bad", dir.path(), bad), "");
  EXPECT_EQ(bad, "");
  // A token every user may read is refused: it is no secret any more.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  std::string open;
  EXPECT_NE(LoadOrCreateToken(path, dir.path(), open), "");
  EXPECT_EQ(open, "");
}

TEST(ServeToken, OnlyTheSameTokenMatches) {
  EXPECT_TRUE(TokenMatches(kToken, kToken));
  EXPECT_FALSE(TokenMatches(std::string(64, 'b'), kToken));
  EXPECT_FALSE(TokenMatches("", kToken));
  EXPECT_FALSE(TokenMatches("", ""));
  EXPECT_FALSE(TokenMatches(kToken.substr(0, 63), kToken));
}

}  // namespace
