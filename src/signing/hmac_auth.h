// The front end's check of the keyed signature (signing/request_mac.h): well-formed headers, a known
// key, a timestamp inside the window, a signature that matches, a path and coin the key may use,
// and a nonce not seen before. The nonce is recorded last, so only a request that passes every
// other check takes room in the nonce memory: strangers cannot fill it, and a refused request can
// be mended and sent again under its nonce.
//
// The nonce memory lives in this process only. What a restart forgets is covered by the clock
// instead: a request dated no later than the second the listener opened is refused, since the
// process before may have accepted it (its nonce, not its copy, is what was lost).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signing/auth_config.h"
#include "signing/auth_headers.h"
#include "signing/nonce_store.h"

namespace service {

enum class AuthMode { Legacy, Both, Hmac };

class HmacAuth {
 public:
  // `settings` must have passed checkAuth.
  explicit HmacAuth(const authinfo& settings);

  enum class Refusal {
    None,
    BothSchemes,  // both mode: the keyed headers and a body "signature" in one request
    Malformed,    // a header missing, repeated or not of its form
    UnknownKey,
    Stale,   // the timestamp is more than the window behind the gateway's clock
    Future,  // ... or ahead of it
    BadSignature,
    PathNotAllowed,
    CoinNotAllowed,
    BeforeStart,  // dated no later than the second the gateway began to serve
    Replayed,
    NonceMemoryFull,
  };
  struct Verdict {
    Refusal refusal = Refusal::None;
    std::string why;  // for the log: names the cause and the key; never a secret or a signature
  };

  AuthMode mode() const { return mode_; }
  // True when `headers` are the ones to check: always in hmac mode, in both mode when the request
  // carries any of them (the SHA-1 members of its body are then not looked at).
  bool checks(const AuthHeaders& headers) const {
    return mode_ == AuthMode::Hmac || (mode_ == AuthMode::Both && headers.any());
  }

  // `path` as the SHA-1 scheme signs it, `body` as received, `coin` the body's "cointype", `now`
  // the gateway's clock in Unix seconds, `bodySigned` whether the body has a "signature" member.
  // In both mode such a body is refused beside the headers, whatever they hold: stripped of its
  // headers the request would pass the SHA-1 check, which covers neither address nor amount.
  Verdict check(const AuthHeaders& headers, std::string_view path, std::string_view body, std::string_view coin,
                int64_t now, bool bodySigned = false);

  // From now on requests dated `second` or earlier are refused: called with the clock's second
  // once the listener has opened, so that no earlier process of this gateway is still serving.
  void servingSince(int64_t second) { servingSince_ = second; }

  size_t noncesHeld() const { return nonces_.size(); }

 private:
  struct Key {
    std::string id, secret;
    std::vector<std::string> paths, coins;
  };
  const Key* findKey(std::string_view id) const;

  AuthMode mode_;
  int64_t window_;
  // Set once before the first request is served; no earlier time is refused until then.
  int64_t servingSince_ = INT64_MIN;
  std::vector<Key> keys_;
  auth::NonceStore nonces_;
};

}  // namespace service
