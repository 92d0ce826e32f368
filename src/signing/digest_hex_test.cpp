#include "signing/digest_hex.h"

#include <gtest/gtest.h>

namespace {

using common::DigestAlgorithm;

// One thread's context serves both algorithms in turn: each digest is computed after one of the
// other algorithm, so a context left set to the previous algorithm, or parts joined with anything
// between them, shows as a wrong digest.
TEST(DigestHex, BothAlgorithmsInTurnOverPartsJoinedAsOne) {
  constexpr std::string_view kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  constexpr std::string_view kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  constexpr std::string_view kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string_view sha1, sha256;
  };
  const Case cases[] = {
      {{"abc"}, kAbcSha1, kAbcSha256}, {{"a", "", "bc"}, kAbcSha1, kAbcSha256}, {{"ab", "c"}, kAbcSha1, kAbcSha256},
      {{}, kEmptySha1, kEmptySha256},  {{""}, kEmptySha1, kEmptySha256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::digestHex(DigestAlgorithm::Sha1, c.parts), c.sha1);
    EXPECT_EQ(common::digestHex(DigestAlgorithm::Sha256, c.parts), c.sha256);
  }
  EXPECT_EQ(common::digest(DigestAlgorithm::Sha1, {"abc"}).size, 20u);
  EXPECT_EQ(common::digest(DigestAlgorithm::Sha256, {"abc"}).size, 32u);
}

TEST(DigestHex, HexIsTwoLowerCaseDigitsPerByteHighHalfFirst) {
  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(common::lowerHex(bytes), "000f107f80abff");
  EXPECT_EQ(common::lowerHex({}), "");
}

}  // namespace
