// The server mode's command line as `qarvel serve` hands it on.
#include <gtest/gtest.h>

#include "serve/serve_options.h"

namespace {

TEST(ServeOptions, ListenAddresses) {
  struct Case {
    const char* value;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8470", true, "127.0.0.1", 8470},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:9000", true, "[::1]", 9000},
      {"localhost:0", true, "localhost", 0},
      {"::1:9000", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {":8470", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:84x0", false, "", 0},
      {"[::1:80", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(ParseListenAddress(c.value, host, port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(ServeOptions, QarvelsCommandLineIsTakenApart) {
  ServeOptions o;
  ASSERT_EQ(ParseServeOptions({"--qarvel",
                               "/usr/bin/qarvel",
                               "--device",
                               "socket:/a",
                               "--device",
                               "socket:/b",
                               "--ledger",
                               "/l.db",
                               "--station",
                               "S",
                               "--lang",
                               "en",
                               "--simulate-usb-timing",
                               "serve",
                               "--listen",
                               "0.0.0.0:9000",
                               "--jobs",
                               "/j",
                               "--public-dashboard",
                               "--token-file",
                               "/t"},
                              o),
            "");
  EXPECT_EQ(o.qarvel, "/usr/bin/qarvel");
  EXPECT_EQ(o.devices, (std::vector<std::string>{"socket:/a", "socket:/b"}));
  EXPECT_EQ(o.globals, (std::vector<std::string>{"--ledger", "/l.db", "--station", "S", "--lang",
                                                 "en", "--simulate-usb-timing"}));
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.jobsFolder, "/j");
  EXPECT_TRUE(o.publicDashboard);
  EXPECT_EQ(o.tokenFile, "/t");
  EXPECT_EQ(o.ledger, "/l.db");

  ServeOptions defaults;
  ASSERT_EQ(ParseServeOptions({"serve"}, defaults), "");
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8470);
  EXPECT_FALSE(defaults.publicDashboard);

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--listen"},
                                              {"--listen", "8470"},
                                              {"--frobnicate"},
                                              {"--lang", "fr"},
                                              {"--all", "--device", "socket:/a"}}) {
    ServeOptions refused;
    EXPECT_NE(ParseServeOptions(bad, refused), "") << bad[0];
  }
}

}  // namespace
