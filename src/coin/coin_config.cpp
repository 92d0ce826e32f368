#include "coin/coin_config.h"

#include <utility>

#include "common/format.h"
#include "common/toml_record.h"

namespace coin {

namespace {

constexpr std::string_view kMask = "******";
constexpr std::string_view kMaxReplyBytesKey = "MaxReplyBytes";
constexpr std::string_view kReplyBytesHeldKey = "ReplyBytesHeld";
constexpr std::string_view kWalletKey = "Wallet";
constexpr std::string_view kConnectionsKey = "Connections";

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
  root.table("limit").text("Fee", cfg.Fee);
  root.table(table.rpc.table)
      .text(table.rpc.user, cfg.Rpcuser)
      .text(table.rpc.password, cfg.Rpcpassword)
      .text(table.rpc.host, cfg.Rpchost)
      .integer(table.rpc.port, cfg.Rpcport)
      .integer(kMaxReplyBytesKey, cfg.MaxReplyBytes)
      .integer(kReplyBytesHeldKey, cfg.ReplyBytesHeld)
      .integer(kConnectionsKey, cfg.Connections)
      .text(kWalletKey, cfg.Wallet);
  if (table.setup.hasStoreAndPubkey) {
    root.table("db").text("DbPath", cfg.DbPath);
    root.table("pubkey").text("Pubkeystr", cfg.Pubkeystr);
  }
  if (auto st = (*file)->status(); !st) return common::fail(st.error());
  for (auto [key, value] : {std::pair{kMaxReplyBytesKey, cfg.MaxReplyBytes}, std::pair{kReplyBytesHeldKey, cfg.ReplyBytesHeld},
                              std::pair{kConnectionsKey, cfg.Connections}})
    if (value < 0) return common::fail(common::textf("%s: %s.%s must not be negative", path, table.rpc.table, key));
  return cfg;
}

ReplyLimits replyLimits(const CoinConfig& cfg) {
  ReplyLimits limits;
  if (cfg.MaxReplyBytes > 0) limits.maxReplyBytes = static_cast<uint64_t>(cfg.MaxReplyBytes);
  if (cfg.ReplyBytesHeld > 0) limits.replyBytesHeld = static_cast<uint64_t>(cfg.ReplyBytesHeld);
  return limits;
}

std::string walletHint(const CoinTable& table, const CoinConfig& cfg) {
  std::string hint = common::textf("Set %s in the [%s] table of %s to the name of ", kWalletKey, table.rpc.table, table.tomlPath);
  if (cfg.Wallet.empty()) return hint + "the daemon wallet to use.";
  return hint + common::textf("a wallet the daemon has loaded (now %q).", cfg.Wallet);
}

std::string describeCoinConfig(const CoinTable& table, const CoinConfig& cfg) {
  const RpcKeys& k = table.rpc;
  std::string out = common::textf("{Title:%v WalletInfo:{WalletKey:%v} Limit:{Fee:%v} ", cfg.Title, kMask, cfg.Fee);
  out += common::textf("%v:{%v:%v %v:%v %v:%v %v:%v", k.field, k.user, cfg.Rpcuser, k.password, kMask, k.host,
                       cfg.Rpchost, k.port, cfg.Rpcport);
  if (cfg.Connections > 0) out += common::textf(" %v:%v", kConnectionsKey, cfg.Connections);
  out += "}";
  if (table.setup.hasStoreAndPubkey)
    out += common::textf(" Db:{DbPath:%v} Pubkey:{Pubkeystr:%v}", cfg.DbPath, printableKey(cfg.Pubkeystr));
  out += "}";
  return out;
}

}  // namespace coin
