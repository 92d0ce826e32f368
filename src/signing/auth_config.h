// The [auth] table of the main configuration: which signature scheme the front end accepts, the
// keyed scheme's time window and nonce memory, and its client keys ([[auth.keys]]). Absent, the
// gateway checks the SHA-1 signature alone, exactly as without the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/toml_record.h"

namespace service {

struct authkey {
  std::string Id;
  std::string Secret;              // from the file itself or read from SecretFile at start-up
  std::string SecretFile;          // empty when the secret is in the file
  std::vector<std::string> Paths;  // empty: every path
  std::vector<std::string> Coins;  // empty: every coin type
};

struct authinfo {
  bool present = false;         // the file has an [auth] table
  std::string Mode = "legacy";  // "legacy", "both" or "hmac"
  int64_t WindowSeconds = 300;  // how far a timestamp may be from the gateway's clock
  int64_t MaxNonces = 500000;   // nonces held at most
  std::vector<authkey> Keys;
};

inline constexpr size_t kLeastKeySecretBytes = 16;

// The window is a duration; at the nonce memory's cost per nonce (bench/RESULTS.md, "Nonce memory")
// the cap's upper end is beyond any machine this runs on with room to spare.
inline constexpr common::IntRange kWindowSecondsRange{1, common::kTenYearsSeconds};
inline constexpr common::IntRange kMaxNoncesRange{1, 100'000'000};

// Reads [auth] from `root` as it is written (a value of the wrong type or out of its range is the
// file's error).
void loadAuth(common::TomlTable root, authinfo& out);

// Checks what loadAuth read and reads each SecretFile (without its trailing line breaks). The
// error names the setting: an unknown mode, a key without an id, with a malformed one or with one
// given twice, a secret both inline and in a file, missing, shorter than 16 bytes, unusable
// (secret_policy.h: blanks, a control character, a placeholder) or unreadable, a path the gateway
// does not serve, and no keys for "both" or "hmac".
common::Result<void> checkAuth(authinfo& a);

// " Auth:{Mode:hmac WindowSeconds:300 MaxNonces:500000 Keys:[{Id:shop Secret:****** Paths:[...]
// Coins:[...]}]}" for the start-up line; "" when the table is absent. Secrets never show.
std::string describeAuth(const authinfo& a);

}  // namespace service
