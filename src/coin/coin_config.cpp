#include "coin/coin_config.h"

#include <utility>

#include "common/format.h"
#include "common/parse_float.h"
#include "common/toml_record.h"

namespace coin {

namespace {

constexpr std::string_view kMask = "******";
constexpr std::string_view kWalletKey = "Wallet";

// A TCP port; 0 keeps the coin's default.
constexpr common::IntRange kPortRange{0, 65535};

// One reply is parsed whole by RapidJSON, whose sizes are 32-bit: 4 GiB - 1 at most.
constexpr std::string_view kMaxReplyBytesKey = "MaxReplyBytes";
constexpr common::IntRange kMaxReplyBytesRange{0, 4294967295};

// Bytes held in memory at once, as [limits] BodyBytesHeld: 64 GiB.
constexpr std::string_view kReplyBytesHeldKey = "ReplyBytesHeld";
constexpr common::IntRange kReplyBytesHeldRange{0, int64_t{64} << 30};

// Connections to one daemon address from one host: no more ports than that; or the word, with
// bounds of their own.
constexpr std::string_view kConnectionsKey = "Connections";
constexpr std::string_view kAuto = "auto";
constexpr common::IntRange kConnectionsRange{0, 65535};
constexpr std::string_view kConnectionsMinKey = "ConnectionsMin";
constexpr std::string_view kConnectionsMaxKey = "ConnectionsMax";
constexpr common::IntRange kConnectionsBoundRange{1, 65535};

// Coins per kB. Far above any fee a daemon accepts (their default ceiling per transaction is a
// tenth of a coin), and low enough that the fee per vbyte sends carry stays an exact number.
constexpr std::string_view kFeeKey = "Fee";
constexpr double kMostFee = 1.0;

}  // namespace

bool holdsPrivateKey(std::string_view key) {
  // Blanks or a line break pasted around the key must not hide it: such a text never decodes.
  const size_t start = key.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  key.remove_prefix(start);
  return key.starts_with("xprv") || key.starts_with("tprv");
}

std::string_view printableKey(std::string_view key) { return holdsPrivateKey(key) ? kMask : key; }

common::Result<CoinConfig> loadCoinConfig(const CoinTable& table, const std::string& path) {
  auto file = common::TomlFile::load(path);
  if (!file) return common::fail(file.error());
  CoinConfig cfg;
  common::TomlTable root = (*file)->root();
  root.text("Title", cfg.Title);
  root.table("walletinfo").text("WalletKey", cfg.WalletKey);
  root.table("limit").text(kFeeKey, cfg.Fee).boolean("Replaceable", cfg.Replaceable);
  common::TomlTable rpc = root.table(table.rpc.table);
  rpc.text(table.rpc.user, cfg.Rpcuser)
      .text(table.rpc.password, cfg.Rpcpassword)
      .text(table.rpc.host, cfg.Rpchost)
      .integer(table.rpc.port, cfg.Rpcport, kPortRange)
      .integer(kMaxReplyBytesKey, cfg.MaxReplyBytes, kMaxReplyBytesRange)
      .integer(kReplyBytesHeldKey, cfg.ReplyBytesHeld, kReplyBytesHeldRange)
      .integerOrWord(kConnectionsKey, cfg.Connections, kConnectionsRange, kAuto, cfg.ConnectionsAuto)
      .text(kWalletKey, cfg.Wallet);
  if (cfg.ConnectionsAuto) {
    cfg.ConnectionsMin = kAutoConnectionsMin;
    cfg.ConnectionsMax = kAutoConnectionsMax;
    rpc.integer(kConnectionsMinKey, cfg.ConnectionsMin, kConnectionsBoundRange)
        .integer(kConnectionsMaxKey, cfg.ConnectionsMax, kConnectionsBoundRange);
  }
  if (table.setup.hasStoreAndPubkey) {
    root.table("db").text("DbPath", cfg.DbPath);
    root.table("pubkey").text("Pubkeystr", cfg.Pubkeystr);
  }
  if (auto st = (*file)->status(); !st) return common::fail(st.error());
  if (cfg.ConnectionsAuto && cfg.ConnectionsMin > cfg.ConnectionsMax)
    return common::fail(common::textf("%s in [%s] must be no larger than %s, not %d above %d", kConnectionsMinKey,
                                      table.rpc.table, kConnectionsMaxKey, cfg.ConnectionsMin, cfg.ConnectionsMax));
  // A fee that is no number at all is the set-up's own failure (its trace line); one that is a
  // number must be one a daemon can be told.
  if (auto fee = common::parseFloat(cfg.Fee); fee && !(*fee >= 0 && *fee <= kMostFee))
    return common::fail(common::textf("%s in [limit] must be a number from 0 to 1, not %s", kFeeKey, cfg.Fee));
  if (cfg.Replaceable && !table.payouts.replaceByFee)
    return common::fail(
        common::textf("Replaceable in [limit] must not be true: %v has no replace-by-fee", table.coinType));
  return cfg;
}

ReplyLimits replyLimits(const CoinConfig& cfg) {
  ReplyLimits limits;
  if (cfg.MaxReplyBytes > 0) limits.maxReplyBytes = static_cast<uint64_t>(cfg.MaxReplyBytes);
  if (cfg.ReplyBytesHeld > 0) limits.replyBytesHeld = static_cast<uint64_t>(cfg.ReplyBytesHeld);
  return limits;
}

std::string walletHint(const CoinTable& table, const CoinConfig& cfg) {
  std::string hint =
      common::textf("Set %s in the [%s] table of %s to the name of ", kWalletKey, table.rpc.table, table.tomlPath);
  if (cfg.Wallet.empty()) return hint + "the daemon wallet to use.";
  return hint + common::textf("a wallet the daemon has loaded (now %q).", cfg.Wallet);
}

std::string describeCoinConfig(const CoinTable& table, const CoinConfig& cfg) {
  const RpcKeys& k = table.rpc;
  std::string out = common::textf("{Title:%v WalletInfo:{WalletKey:%v} Limit:{Fee:%v", cfg.Title, kMask, cfg.Fee);
  if (cfg.Replaceable) out += " Replaceable:true";
  out += "} ";
  out += common::textf("%v:{%v:%v %v:%v %v:%v %v:%v", k.field, k.user, cfg.Rpcuser, k.password, kMask, k.host,
                       cfg.Rpchost, k.port, cfg.Rpcport);
  if (cfg.ConnectionsAuto)
    out += common::textf(" %v:%v %v:%v %v:%v", kConnectionsKey, kAuto, kConnectionsMinKey, cfg.ConnectionsMin,
                         kConnectionsMaxKey, cfg.ConnectionsMax);
  else if (cfg.Connections > 0)
    out += common::textf(" %v:%v", kConnectionsKey, cfg.Connections);
  out += "}";
  if (table.setup.hasStoreAndPubkey)
    out += common::textf(" Db:{DbPath:%v} Pubkey:{Pubkeystr:%v}", cfg.DbPath, printableKey(cfg.Pubkeystr));
  out += "}";
  return out;
}

}  // namespace coin
