// The front end's check of the keyed signature (auth/request_mac.h): well-formed headers, a known
// key, a timestamp inside the window, a signature that matches, a path and coin the key may use,
// and a nonce not seen before. The nonce is recorded last, so only a request that passes every
// other check takes room in the nonce memory: strangers cannot fill it, and a refused request can
// be mended and sent again under its nonce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/nonce_store.h"
#include "service/auth_config.h"
#include "service/auth_headers.h"

namespace service {

enum class AuthMode { Legacy, Both, Hmac };

class HmacAuth {
 public:
  // `settings` must have passed checkAuth.
  explicit HmacAuth(const authinfo& settings);

  enum class Refusal {
    None,
    Malformed,       // a header missing, repeated or not of its form
    UnknownKey,
    Stale,           // the timestamp is more than the window behind the gateway's clock
    Future,          // ... or ahead of it
    BadSignature,
    PathNotAllowed,
    CoinNotAllowed,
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
  // the gateway's clock in Unix seconds.
  Verdict check(const AuthHeaders& headers, std::string_view path, std::string_view body, std::string_view coin,
                int64_t now);

  size_t noncesHeld() const { return nonces_.size(); }

 private:
  struct Key {
    std::string id, secret;
    std::vector<std::string> paths, coins;
  };
  const Key* findKey(std::string_view id) const;

  AuthMode mode_;
  int64_t window_;
  std::vector<Key> keys_;
  auth::NonceStore nonces_;
};

}  // namespace service
