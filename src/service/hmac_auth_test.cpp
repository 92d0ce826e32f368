#include "service/hmac_auth.h"

#include <gtest/gtest.h>

#include "auth/request_mac.h"

namespace service {
namespace {

using Refusal = HmacAuth::Refusal;

const std::string kSecret = "secret-0123456789abcdef";

authinfo settings(int64_t window, int64_t maxNonces) {
  authinfo a;
  a.present = true;
  a.Mode = "hmac";
  a.WindowSeconds = window;
  a.MaxNonces = maxNonces;
  a.Keys.push_back(authkey{"k", kSecret, "", {}, {}});
  return a;
}

AuthHeaders signedAt(int64_t timestamp, const std::string& nonce) {
  AuthHeaders h;
  h.method = "POST";
  h.keyId = "k";
  h.timestamp = std::to_string(timestamp);
  h.nonce = nonce;
  h.signature = auth::requestMac(kSecret, "POST", "/p", *h.timestamp, nonce, "{}");
  return h;
}

Refusal at(HmacAuth& a, const AuthHeaders& h, int64_t now) { return a.check(h, "/p", "{}", "LTC", now).refusal; }

// The window's edges are inside it, and a nonce is remembered exactly as long as a copy of its
// request could still pass the clock check: never forgotten while a replay would be fresh.
TEST(HmacAuth, ANonceIsHeldForAsLongAsItsRequestIsFresh) {
  HmacAuth a(settings(300, 10));
  const AuthHeaders h = signedAt(1000, "nonce-aaaaaaaaaaaa");
  EXPECT_EQ(at(a, h, 1300), Refusal::None);
  EXPECT_EQ(at(a, h, 1300), Refusal::Replayed);
  // Other nonces arriving later forget only what has expired.
  EXPECT_EQ(at(a, signedAt(1300, "nonce-bbbbbbbbbbbb"), 1300), Refusal::None);
  EXPECT_EQ(at(a, h, 1301), Refusal::Stale);
  // The next nonce remembered forgets the expired one: b and g are held.
  EXPECT_EQ(at(a, signedAt(1301, "nonce-gggggggggggg"), 1301), Refusal::None);
  EXPECT_EQ(a.noncesHeld(), 2u);

  EXPECT_EQ(at(a, signedAt(1300, "nonce-cccccccccccc"), 1000), Refusal::None);
  EXPECT_EQ(at(a, signedAt(1301, "nonce-dddddddddddd"), 1000), Refusal::Future);
  EXPECT_EQ(at(a, signedAt(0, "nonce-eeeeeeeeeeee"), 1000), Refusal::Stale);
  AuthHeaders huge = signedAt(0, "nonce-ffffffffffff");
  huge.timestamp = "9999999999999999999";  // beyond 64 bits
  EXPECT_EQ(at(a, huge, 1000), Refusal::Future);
}

TEST(HmacAuth, AtTheCapNewNoncesAreRefusedUntilOldOnesExpire) {
  HmacAuth a(settings(300, 2));
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000001"), 1000), Refusal::None);
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000002"), 1000), Refusal::None);
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000003"), 1000), Refusal::NonceMemoryFull);
  EXPECT_EQ(at(a, signedAt(1200, "nonce-000000000003"), 1301), Refusal::None);
  // A request refused for another cause takes no room.
  AuthHeaders bad = signedAt(1301, "nonce-000000000004");
  bad.signature = std::string(64, '0');
  EXPECT_EQ(at(a, bad, 1301), Refusal::BadSignature);
  EXPECT_EQ(a.noncesHeld(), 1u);
}

}  // namespace
}  // namespace service
