// SHA-256 against digests printed by sha256sum (GNU coreutils) for the same bytes.
#include <string>

#include <gtest/gtest.h>

#include "operations/sha256.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

std::string Hex(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Sha256, MatchesSha256sum) {
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Lengths around the padding boundary: 55 fits one block, 56 needs two, 64 is one full.
      {Pattern(55), "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
      {Pattern(56), "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
      {Pattern(64), "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";

  // Fed in odd pieces, the digest is the same.
  const std::string text(1000000, 'a');
  Sha256 sha;
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step % 97 + 1)
    sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + at,
               std::min(step, text.size() - at));
  std::string hex;
  for (uint8_t b : sha.Finish()) {
    char d[3];
    std::snprintf(d, sizeof d, "%02x", b);
    hex += d;
  }
  EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
