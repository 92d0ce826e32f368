// A coin's configuration record, loaded once from its TOML file by set-up and read-only after.
#pragma once

#include <cstdint>
#include <string>

#include "coin/coin_table.h"
#include "common/result.h"

namespace coin {

inline constexpr int64_t kAutoConnectionsMin = 4;
inline constexpr int64_t kAutoConnectionsMax = 64;

struct CoinConfig {
  std::string Title;
  std::string WalletKey;  // walletinfo.WalletKey: read, never used, never printed
  std::string Fee;        // limit.Fee: a decimal number as text
  // limit.Replaceable: sends are marked replaceable, so a fee bump can replace them (coins with
  // replace-by-fee only; default false, which keeps every send's call as it always was).
  bool Replaceable = false;
  std::string Rpcuser, Rpcpassword, Rpchost;  // the coin's RPC table, whatever its key names
  int64_t Rpcport = 0;
  // The RPC table's bounds on the daemon's replies held in memory, under the same key names for
  // every coin; 0 (absent) keeps the client's default.
  int64_t MaxReplyBytes = 0;
  int64_t ReplyBytesHeld = 0;
  // The RPC table's Connections: kept-alive connections to the daemon, at most that many calls in
  // flight (rpc_client.h); 0 (absent) keeps a fresh connection per call with no limit.
  int64_t Connections = 0;
  // Connections = "auto": a pool that sizes itself, its calls in flight between ConnectionsMin
  // and ConnectionsMax (absent: kAutoConnectionsMin and kAutoConnectionsMax). Both keys are
  // read only with "auto".
  bool ConnectionsAuto = false;
  int64_t ConnectionsMin = 0;
  int64_t ConnectionsMax = 0;
  // The RPC table's Wallet: the daemon wallet every call of the coin addresses; empty: "/".
  std::string Wallet;
  std::string DbPath;     // db.DbPath (BTC)
  std::string Pubkeystr;  // pubkey.Pubkeystr (BTC)
};

// Loads `path` with the table's key names. The error is the TOML reader's text (missing file,
// syntax error, a value of the wrong type), or names an integer outside its
// range (the port 0 to 65535, MaxReplyBytes to 4 GiB - 1, ReplyBytesHeld to 64 GiB, Connections
// to 65535 or the text "auto", ConnectionsMin and ConnectionsMax 1 to 65535, the first no larger
// than the second) or a Fee that is a number outside 0 to 1 (infinity and not-a-number included),
// or a Replaceable set true on a coin without replace-by-fee.
common::Result<CoinConfig> loadCoinConfig(const CoinTable& table, const std::string& path);

// The reply bounds the record asks for, the client's defaults where it names none.
ReplyLimits replyLimits(const CoinConfig& cfg);

// The sentence added to the printed line of a daemon's "name the wallet" refusal (-18, -19): where
// to set Wallet, and the name set now if there is one.
std::string walletHint(const CoinTable& table, const CoinConfig& cfg);

// The record as one line {Title:… WalletInfo:{WalletKey:******} Limit:{Fee:…} Rpc:{…} …}, under
// the coin's own field and key names; the RPC password and the wallet key are always "******", and
// so is an extended private key given as Pubkeystr. Connections is shown inside the RPC table's
// braces only when set (" Connections:N", or " Connections:auto ConnectionsMin:N ConnectionsMax:M"
// with the bounds in force), so a file without it prints the line it always has; so is
// Replaceable inside Limit's (" Replaceable:true").
std::string describeCoinConfig(const CoinTable& table, const CoinConfig& cfg);

// True for an extended private key put where the public one belongs: its Base58 text begins
// "xprv" (main network) or "tprv" (test network), blanks around it included.
bool holdsPrivateKey(std::string_view key);

// An extended key as it may be printed: a private one shows as "******".
std::string_view printableKey(std::string_view key);

}  // namespace coin
