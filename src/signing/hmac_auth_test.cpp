/*
 * Drives HmacAuth::check with requests signed by auth::requestMac and compares the refusal, the
 * log text and the number of nonces held. The clock is an argument of check, so the tests choose
 * each second themselves and never wait. They cover the edges of the time window together with the
 * expiry of nonces, the nonce cap, one table case for each way a request can be wrong, and the
 * division of the cap between keys. Within a test that reuses one checker the order of calls
 * matters, since each accepted request leaves its nonce behind.
 */
#include "signing/hmac_auth.h"

#include <functional>

#include <gtest/gtest.h>

#include "signing/request_mac.h"

namespace service {
namespace {

using Refusal = HmacAuth::Refusal;

// Two different secrets, so that signing for one key with the other's secret gives a well-formed
// signature that does not match.
const std::string kSecret = "secret-0123456789abcdef";
const std::string kReaderSecret = "reader-secret-0123456789";

// These settings go to HmacAuth without passing checkAuth, so a test has to keep to its rules
// itself: a known mode, unique ids, usable secrets.
authinfo settings(int64_t window, int64_t maxNonces, const std::string& mode = "hmac") {
  authinfo a;
  a.present = true;
  a.Mode = mode;
  a.WindowSeconds = window;
  a.MaxNonces = maxNonces;
  a.Keys.push_back(authkey{"k", kSecret, "", {}, {}});
  return a;
}

// The path "/p" and body "{}" signed here must stay the ones that at() passes to check; otherwise
// every request built this way would end as BadSignature.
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
  // 1300 - 1000 is exactly the window of 300, which still passes; the nonce is then kept until
  // 1000 + 300 = 1300.
  EXPECT_EQ(at(a, h, 1300), Refusal::None);
  // The store forgets only times before now, and 1300 is not before 1300, so the nonce is still
  // held in the last second its request could pass.
  EXPECT_EQ(at(a, h, 1300), Refusal::Replayed);
  // Other nonces arriving later forget only what has expired.
  EXPECT_EQ(at(a, signedAt(1300, "nonce-bbbbbbbbbbbb"), 1300), Refusal::None);
  // Now the request is 301 seconds old. The clock check refuses it before the store is asked, so
  // its expired nonce stays in memory until the next call that reaches the store.
  EXPECT_EQ(at(a, h, 1301), Refusal::Stale);
  // The next nonce remembered forgets the expired one: b and g are held.
  EXPECT_EQ(at(a, signedAt(1301, "nonce-gggggggggggg"), 1301), Refusal::None);
  EXPECT_EQ(a.noncesHeld(), 2u);

  // The clock steps back to 1000 to try the other edge: 1300 is exactly 300 ahead and passes,
  // while 1301 is one second too far.
  EXPECT_EQ(at(a, signedAt(1300, "nonce-cccccccccccc"), 1000), Refusal::None);
  EXPECT_EQ(at(a, signedAt(1301, "nonce-dddddddddddd"), 1000), Refusal::Future);
  EXPECT_EQ(at(a, signedAt(0, "nonce-eeeeeeeeeeee"), 1000), Refusal::Stale);
  AuthHeaders huge = signedAt(0, "nonce-ffffffffffff");
  // The signature was made for timestamp 0 and no longer fits, yet the cause is Future, because
  // the clock is judged before the signature.
  huge.timestamp = "9999999999999999999";  // beyond 64 bits
  EXPECT_EQ(at(a, huge, 1000), Refusal::Future);
}

TEST(HmacAuth, AtTheCapNewNoncesAreRefusedUntilOldOnesExpire) {
  HmacAuth a(settings(300, 2));
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000001"), 1000), Refusal::None);
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000002"), 1000), Refusal::None);
  // The only key has the whole cap of 2 as its share, and both nonces held are kept until 1300.
  EXPECT_EQ(at(a, signedAt(1000, "nonce-000000000003"), 1000), Refusal::NonceMemoryFull);
  // At 1301 both older nonces are forgotten. Nonce 3 was not recorded when it was refused, so it
  // now counts as fresh and not as replayed; its new timestamp is 101 seconds old, inside the
  // window.
  EXPECT_EQ(at(a, signedAt(1200, "nonce-000000000003"), 1301), Refusal::None);
  // A request refused for another cause takes no room.
  AuthHeaders bad = signedAt(1301, "nonce-000000000004");
  // Sixty-four zeros have the right form, so the request gets past malformation and fails at the
  // comparison itself.
  bad.signature = std::string(64, '0');
  EXPECT_EQ(at(a, bad, 1301), Refusal::BadSignature);
  // The one held is nonce 3; the badly signed request never reached the store.
  EXPECT_EQ(a.noncesHeld(), 1u);
}

// Each way a keyed request can be wrong, as one change to a request that passes, and the cause
// (and log text) the checker gives for it. The request: key "shop" (any path, any coin) or
// "reader" (one path, LTC only), POST /parvalink/sendcoins, the clock at 5000, a 300 s window.
TEST(HmacAuth, EachChangeToASignedRequestIsRefusedForItsOwnCause) {
  // The defaults make a request that passes, so a case needs to state only what it changes.
  struct Request {
    std::string keyId = "shop", secret = kSecret, method = "POST", path = "/parvalink/sendcoins";
    std::string body = R"({"cointype":"LTC","address":"a","amount":"0.5"})", coin = "LTC";
    std::string timestamp = "5000", nonce = "nonce-0123456789abcdef";
    bool bodySigned = false;
    // Set after signing: what reaches the gateway differs from what was signed.
    std::function<void(AuthHeaders&, Request&)> afterSigning;
  };
  struct Case {
    std::string name;
    std::function<void(Request&)> change;
    Refusal refusal;
    std::string why;
    // Last and with a default, so that a case may leave the mode out.
    std::string mode = "hmac";
  };
  // Puts a change off until the signature exists. A change made directly is signed along with the
  // rest and so tests the other checks; one wrapped in after makes the headers or the request
  // differ from what was signed.
  auto after = [](std::function<void(AuthHeaders&, Request&)> f) { return [f](Request& r) { r.afterSigning = f; }; };
  const std::vector<Case> cases{
      {"as signed", [](Request&) {}, Refusal::None, "accepted key:shop"},
      {"key id missing", after([](AuthHeaders& h, Request&) { h.keyId.reset(); }), Refusal::Malformed,
       "malformed headers: a signature header is missing"},
      {"a header repeated", after([](AuthHeaders& h, Request&) { h.repeated = true; }), Refusal::Malformed,
       "malformed headers: a signature header is repeated"},
      {"key id with a blank", [](Request& r) { r.keyId = "sh op"; }, Refusal::Malformed,
       "malformed headers: the key id is not 1 to 64 characters of A-Z a-z 0-9 . _ : -"},
      {"timestamp not digits", [](Request& r) { r.timestamp = "5e3"; }, Refusal::Malformed,
       "malformed headers: the timestamp is not Unix seconds"},
      {"short nonce", [](Request& r) { r.nonce = "short"; }, Refusal::Malformed,
       "malformed headers: the nonce is not 16 to 64 characters of A-Z a-z 0-9 _ -"},
      {"signature in upper-case hex", after([](AuthHeaders& h, Request&) {
         // Digits stay as they are, so the case relies on the signature holding at least one
         // letter. The cast to unsigned char is needed because toupper is undefined for negative
         // values.
         for (char& c : *h.signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       Refusal::Malformed, "malformed headers: the signature is not 64 lower-case hex digits"},
      {"unknown key", [](Request& r) { r.keyId = "stranger"; }, Refusal::UnknownKey, "unknown key id:stranger"},
      {"stale", [](Request& r) { r.timestamp = "4699"; }, Refusal::Stale, "stale timestamp key:shop"},
      {"ahead", [](Request& r) { r.timestamp = "5301"; }, Refusal::Future,
       "timestamp ahead of the gateway's clock by more than the window key:shop"},
      {"wrong secret", [](Request& r) { r.secret = kReaderSecret; }, Refusal::BadSignature, "bad signature key:shop"},
      {"amount changed", after([](AuthHeaders&, Request& r) { r.body.replace(r.body.find("0.5"), 3, "9.5"); }),
       Refusal::BadSignature, "bad signature key:shop"},
      {"other path", after([](AuthHeaders&, Request& r) { r.path = "/parvalink/coinbalance"; }), Refusal::BadSignature,
       "bad signature key:shop"},
      {"other method", after([](AuthHeaders& h, Request&) { h.method = "PUT"; }), Refusal::BadSignature,
       "bad signature key:shop"},
      {"other timestamp", after([](AuthHeaders& h, Request&) { h.timestamp = "5001"; }), Refusal::BadSignature,
       "bad signature key:shop"},
      {"read-only key sends",
       [](Request& r) {
         // The id and the secret change together: with the secret of "shop" the request would stop
         // at BadSignature and never reach the path check.
         r.keyId = "reader";
         r.secret = kReaderSecret;
       },
       Refusal::PathNotAllowed, "path not allowed key:reader path:/parvalink/sendcoins"},
      {"read-only key, other coin",
       [](Request& r) {
         r.keyId = "reader";
         r.secret = kReaderSecret;
         // The path is the one this key may use, so the coin alone is left to refuse. The body
         // still says LTC: check takes the coin as an argument and does not read it from the body.
         r.path = "/parvalink/coinbalance";
         r.coin = "BTC";
       },
       Refusal::CoinNotAllowed, "coin not allowed key:reader coin:BTC"},
      {"dated the second the gateway began serving", [](Request& r) { r.timestamp = "4900"; }, Refusal::BeforeStart,
       "timestamp not after the gateway's start key:shop"},
      {"one second later", [](Request& r) { r.timestamp = "4901"; }, Refusal::None, "accepted key:shop"},
      {"both mode, body signed too", [](Request& r) { r.bodySigned = true; }, Refusal::BothSchemes,
       "both schemes in one request: keyed headers and a body \"signature\"", "both"},
      {"both mode, body signed and headers wrong",
       [](Request& r) {
         // Two faults at once: the unknown key is not what is reported, because check looks for a
         // doubly signed body before it looks at the headers.
         r.bodySigned = true;
         r.keyId = "stranger";
       },
       Refusal::BothSchemes, "both schemes in one request: keyed headers and a body \"signature\"", "both"},
      {"both mode, headers alone", [](Request&) {}, Refusal::None, "accepted key:shop", "both"},
      // Without a SHA-1 scheme to fall back on, the body's members change nothing.
      {"hmac mode, body signed too", [](Request& r) { r.bodySigned = true; }, Refusal::None, "accepted key:shop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authinfo s = settings(300, 100, c.mode);
    s.Keys = {authkey{"shop", kSecret, "", {}, {}},
              authkey{"reader", kReaderSecret, "", {"/parvalink/coinbalance"}, {"LTC"}}};
    // A new checker for each case: they share one default nonce, which would otherwise come back
    // as replayed, and the count of nonces held must start at zero.
    HmacAuth a(s);
    // 4900 lies inside the window, which reaches back from 5000 to 4700, so a request dated 4900
    // can be refused only for the start time. The stale case uses 4699, 301 seconds behind, and
    // the case ahead uses 5301.
    a.servingSince(4900);
    Request r;
    c.change(r);
    AuthHeaders h;
    h.method = r.method;
    h.keyId = r.keyId;
    h.timestamp = r.timestamp;
    h.nonce = r.nonce;
    h.signature = auth::requestMac(r.secret, r.method, r.path, r.timestamp, r.nonce, r.body);
    // It gets the request as well as the headers because path and body reach check through r, not
    // through h.
    if (r.afterSigning) r.afterSigning(h, r);
    HmacAuth::Verdict v = a.check(h, r.path, r.body, r.coin, 5000, r.bodySigned);
    EXPECT_EQ(v.refusal, c.refusal);
    EXPECT_EQ(v.why, c.why);
    // Only an accepted request takes room in the nonce memory.
    EXPECT_EQ(a.noncesHeld(), c.refusal == Refusal::None ? 1u : 0u);
  }
}

// Two keys share a cap of four: the reader fills its two places, and the shop still has its own.
TEST(HmacAuth, OneKeyFillingItsShareDoesNotLockAnotherOut) {
  // A cap of 4 over two keys gives each a share of 2.
  authinfo s = settings(300, 4);
  s.Keys = {authkey{"reader", kReaderSecret, "", {}, {}}, authkey{"shop", kSecret, "", {}, {}}};
  HmacAuth a(s);
  // Every request is dated 1000 and checked at 1000, so nothing expires during the test and only
  // the shares decide.
  auto by = [&](const std::string& id, const std::string& secret, const std::string& nonce) {
    AuthHeaders h;
    h.method = "POST";
    h.keyId = id;
    h.timestamp = "1000";
    h.nonce = nonce;
    h.signature = auth::requestMac(secret, "POST", "/p", "1000", nonce, "{}");
    return a.check(h, "/p", "{}", "LTC", 1000);
  };
  EXPECT_EQ(by("reader", kReaderSecret, "nonce-000000000001").refusal, Refusal::None);
  EXPECT_EQ(by("reader", kReaderSecret, "nonce-000000000002").refusal, Refusal::None);
  // Refused although the store holds just two of its four nonces: the limit met is the reader's
  // own share.
  HmacAuth::Verdict full = by("reader", kReaderSecret, "nonce-000000000003");
  EXPECT_EQ(full.refusal, Refusal::NonceMemoryFull);
  EXPECT_EQ(full.why, "nonce memory full (MaxNonces), request refused key:reader");
  // The same nonce text was just refused for the reader, which recorded nothing; besides, the
  // stored digest covers the key id, so equal nonces of two keys do not clash.
  EXPECT_EQ(by("shop", kSecret, "nonce-000000000003").refusal, Refusal::None);
  EXPECT_EQ(by("shop", kSecret, "nonce-000000000004").refusal, Refusal::None);
  // The shop now holds its two as well, so its share is full in turn.
  EXPECT_EQ(by("shop", kSecret, "nonce-000000000005").refusal, Refusal::NonceMemoryFull);
}

}  // namespace
}  // namespace service
