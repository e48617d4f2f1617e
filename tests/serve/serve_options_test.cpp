// The listen address of `qarvel serve --listen`.
#include <gtest/gtest.h>

#include "serve/serve_options.h"

namespace {

// An IPv6 host needs brackets, because in "::1:9000" the port cannot be told from the address.
// Port 0 is accepted, and 65536 is one above the largest port.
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
    // Neither start value is a result in the table, so an accepted address must have set both.
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(ParseListenAddress(c.value, host, port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
