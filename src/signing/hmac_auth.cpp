/*
 * Decides whether a request with keyed headers is accepted, and gives the first cause found when
 * it is not. The checks run from form to key, clock, signature, permissions and start time, and
 * end with the nonce store, the one step that changes state. Later steps rely on earlier ones: the
 * headers are dereferenced only after malformation has passed them, and a nonce is recorded only
 * for a request whose signature matched.
 */
#include "signing/hmac_auth.h"

#include <algorithm>
#include <charconv>

#include <openssl/crypto.h>

#include "signing/request_mac.h"

namespace service {

namespace {

// Any other text gives Legacy; checkAuth has by then refused unknown modes.
AuthMode modeOf(const std::string& mode) {
  if (mode == "both") return AuthMode::Both;
  if (mode == "hmac") return AuthMode::Hmac;
  return AuthMode::Legacy;
}

bool lowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool allows(const std::vector<std::string>& list, std::string_view item) {
  return list.empty() || std::find(list.begin(), list.end(), item) != list.end();
}

using Refusal = HmacAuth::Refusal;
using Verdict = HmacAuth::Verdict;

Verdict refuse(Refusal refusal, std::string why) { return Verdict{refusal, std::move(why)}; }

// Which header is wrong, if any; each is checked for its form before anything is looked up.
std::string malformation(const AuthHeaders& h) {
  if (h.repeated) return "a signature header is repeated";
  // Past this line all four optionals hold a value, which the dereferences here and in check
  // depend on.
  if (!h.keyId || !h.timestamp || !h.nonce || !h.signature) return "a signature header is missing";
  if (!auth::validKeyId(*h.keyId)) return "the key id is not 1 to 64 characters of A-Z a-z 0-9 . _ : -";
  if (!auth::validTimestamp(*h.timestamp)) return "the timestamp is not Unix seconds";
  if (!auth::validNonce(*h.nonce)) return "the nonce is not 16 to 64 characters of A-Z a-z 0-9 _ -";
  // An HMAC-SHA256 in hex has 64 characters; fixing the length here keeps the comparison in check
  // within the signature's end.
  if (h.signature->size() != 64 || !lowerHex(*h.signature)) return "the signature is not 64 lower-case hex digits";
  return "";
}

std::vector<std::string> idsOf(const std::vector<authkey>& keys) {
  std::vector<std::string> ids;
  for (const authkey& k : keys) ids.push_back(k.Id);
  return ids;
}

}  // namespace

// The keys are copied, so the settings need not outlive this object. The nonce store gets the ids
// of the same keys, so for a key that findKey returns, Full can only mean that its share is used
// up.
HmacAuth::HmacAuth(const authinfo& settings)
    : mode_(modeOf(settings.Mode)),
      window_(settings.WindowSeconds),
      nonces_(static_cast<size_t>(settings.MaxNonces), idsOf(settings.Keys)) {
  for (const authkey& k : settings.Keys) keys_.push_back(Key{k.Id, k.Secret, k.Paths, k.Coins});
}

const HmacAuth::Key* HmacAuth::findKey(std::string_view id) const {
  for (const Key& k : keys_)
    if (k.id == id) return &k;
  return nullptr;
}

Verdict HmacAuth::check(const AuthHeaders& h, std::string_view path, std::string_view body, std::string_view coin,
                        int64_t now, bool bodySigned) {
  if (bodySigned && mode_ == AuthMode::Both)
    return refuse(Refusal::BothSchemes, "both schemes in one request: keyed headers and a body \"signature\"");
  if (std::string what = malformation(h); !what.empty())
    return refuse(Refusal::Malformed, "malformed headers: " + what);
  const Key* key = findKey(*h.keyId);
  if (!key) return refuse(Refusal::UnknownKey, "unknown key id:" + *h.keyId);
  const std::string named = " key:" + key->id;

  // 19 digits may still overflow: such a time is as far from now as any can be.
  int64_t stamp = 0;
  const std::string& ts = *h.timestamp;
  bool fits = std::from_chars(ts.data(), ts.data() + ts.size(), stamp).ec == std::errc();
  // On overflow from_chars leaves stamp at 0, so without the test of fits a huge timestamp would
  // be reported as stale. With a window of 300 and now at 1000, 1300 passes and 1301 is refused.
  if (!fits || stamp - now > window_)
    return refuse(Refusal::Future, "timestamp ahead of the gateway's clock by more than the window" + named);
  if (now - stamp > window_) return refuse(Refusal::Stale, "stale timestamp" + named);

  std::string local = auth::requestMac(key->secret, h.method, path, ts, *h.nonce, body);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of a signature was right.
  if (CRYPTO_memcmp(local.data(), h.signature->data(), local.size()) != 0)
    return refuse(Refusal::BadSignature, "bad signature" + named);

  // Permissions come after the signature: a request not signed with the key's secret gets
  // BadSignature whatever path or coin it names.
  if (!allows(key->paths, path))
    return refuse(Refusal::PathNotAllowed, "path not allowed" + named + " path:" + std::string(path));
  if (!allows(key->coins, coin))
    return refuse(Refusal::CoinNotAllowed, "coin not allowed" + named + " coin:" + std::string(coin));

  if (stamp <= servingSince_) return refuse(Refusal::BeforeStart, "timestamp not after the gateway's start" + named);

  // A copy of this request is refused as stale once its timestamp is more than the window behind.
  switch (nonces_.remember(key->id, *h.nonce, stamp + window_, now)) {
    case auth::NonceStore::Outcome::Replayed: return refuse(Refusal::Replayed, "replayed nonce" + named);
    case auth::NonceStore::Outcome::Full:
      return refuse(Refusal::NonceMemoryFull, "nonce memory full (MaxNonces), request refused" + named);
    case auth::NonceStore::Outcome::Fresh: break;
  }
  return Verdict{Refusal::None, "accepted" + named};
}

}  // namespace service
