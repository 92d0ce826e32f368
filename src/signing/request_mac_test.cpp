/*
 * Pins the signature functions to fixed digests and the header checks to their limits. The digest
 * tests come first because the signed-text test builds its expected value with sha256Hex. The
 * header tests run all three checks through tables of one function type, one table varying the
 * length and the other the characters.
 */
#include "signing/request_mac.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestMac, DigestsMatchPublishedVectors) {
  EXPECT_EQ(auth::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(auth::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test cases 2 and 6 (a key longer than the block is hashed first).
  EXPECT_EQ(auth::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(auth::hmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // Keys used one after the other on one thread do not leak into each other.
  EXPECT_NE(auth::hmacSha256Hex("key-one-0123456789", "x"), auth::hmacSha256Hex("key-two-0123456789", "x"));
  // The empty secret takes the `none` branch of hmacSha256Hex. On a thread that has already used
  // other keys, the result must still be the HMAC of an empty key.
  EXPECT_EQ(auth::hmacSha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(RequestMac, SignedTextJoinsTheFivePartsWithLineFeeds) {
  // Four separators for five parts: no line feed follows the body's hash.
  EXPECT_EQ(auth::signedText("POST", "/parvalink/coinbalance", "17", "nonce-nonce-nonce", "{}"),
            "POST\n/parvalink/coinbalance\n17\nnonce-nonce-nonce\n" + auth::sha256Hex("{}"));
  // Every part is covered: changing any one changes the signature.
  const std::string base = auth::requestMac("0123456789abcdef", "POST", "/p", "17", "nonce-nonce-nonce", "{}");
  // The first variant changes the secret, the others one signed part each. The last body, "{ }",
  // is the same JSON as "{}" but other bytes, and the signature follows the bytes.
  for (const std::string& other :
       {auth::requestMac("0123456789abcdeF", "POST", "/p", "17", "nonce-nonce-nonce", "{}"),
        auth::requestMac("0123456789abcdef", "PUT", "/p", "17", "nonce-nonce-nonce", "{}"),
        auth::requestMac("0123456789abcdef", "POST", "/q", "17", "nonce-nonce-nonce", "{}"),
        auth::requestMac("0123456789abcdef", "POST", "/p", "18", "nonce-nonce-nonce", "{}"),
        auth::requestMac("0123456789abcdef", "POST", "/p", "17", "nonce-nonce-noncf", "{}"),
        auth::requestMac("0123456789abcdef", "POST", "/p", "17", "nonce-nonce-nonce", "{ }")})
    EXPECT_NE(other, base);
  EXPECT_EQ(base.size(), 64u);
}

using HeaderCheck = bool (*)(std::string_view);

// Each header's length bounds: every length from the shortest to the longest is taken, one
// character fewer or more is not.
TEST(RequestMac, HeaderLengths) {
  struct Case {
    HeaderCheck check;
    const char* header;
    size_t shortest, longest;
    // A character the check accepts, so that only the length can make it fail.
    char fill;
  } cases[] = {
      {auth::validNonce, "nonce", 16, 64, 'Z'},
      {auth::validKeyId, "key id", 1, 64, 'k'},
      {auth::validTimestamp, "timestamp", 1, 19, '1'},
  };
  for (const Case& c : cases) {
    for (size_t n = c.shortest; n <= c.longest; ++n) EXPECT_TRUE(c.check(std::string(n, c.fill))) << c.header << n;
    // For the key id and the timestamp this is the empty string; for the nonce it is 15
    // characters.
    EXPECT_FALSE(c.check(std::string(c.shortest - 1, c.fill))) << c.header;
    EXPECT_FALSE(c.check(std::string(c.longest + 1, c.fill))) << c.header;
  }
}

TEST(RequestMac, HeaderCharacters) {
  // The texts are all within their check's length bounds, so a refusal comes from a character:
  // "abcdefghijklmnop." has 17, and only the dot is wrong for a nonce.
  struct Case {
    HeaderCheck check;
    std::string text;
    bool valid;
  } cases[] = {
      {auth::validNonce, "abc_DEF-0123456789", true},
      {auth::validNonce, "abcdefghijklmnop.", false},
      {auth::validNonce, "abcdefgh ijklmnop", false},
      {auth::validKeyId, "shop-1", true},
      {auth::validKeyId, "a.b_c:d-E9", true},
      {auth::validKeyId, "shop\n1", false},
      {auth::validTimestamp, "1767225600", true},
      {auth::validTimestamp, "0", true},
      {auth::validTimestamp, "-1", false},
      {auth::validTimestamp, "+1", false},
      {auth::validTimestamp, "17e8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.valid) << c.text;
}

}  // namespace
