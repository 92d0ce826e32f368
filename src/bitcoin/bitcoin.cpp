#include "bitcoin/bitcoin.h"

#include <memory>

#include "bitcoin/bitcoin_codes.h"
#include "coin/bitcoin_family.h"
#include "coin/coin_profiles.h"
#include "template/template.h"

namespace bitcoin {

namespace {

// Bitcoin's own: the address-index store and extended public key in its file, and outgoing
// records left out of the transaction query.
constexpr coin::SetupTexts kSetup = [] {
  coin::SetupTexts t = coin::bitcoinfamily::kSetup;
  t.hasStoreAndPubkey = true;
  return t;
}();

constexpr coin::TransInfoTexts kTransInfo = [] {
  coin::TransInfoTexts t = coin::bitcoinfamily::kTransInfo;
  t.outgoing = "listtransaction.Address:%v,value:%v,txid:%v";
  t.skipOutgoing = true;
  return t;
}();

}  // namespace

constinit const coin::CoinTable kTable{
    .coinType = kCodes.coinType,
    .packageLabel = "bitcoin package",
    .tomlPath = "./src/bitcoin/bitcoin.toml",
    .rpc = {"Rpc", "rpc", "Rpcuser", "Rpcpassword", "Rpchost", "Rpcport"},
    .rpcProfile = coin::kBitcoinRpc,
    .walletTraits = coin::kBitcoinWallet,
    .codes = kCodes,
    .setup = kSetup,
    .heightError = coin::bitcoinfamily::kHeightError,
    .balance = coin::bitcoinfamily::kBalance,
    .transfer = coin::bitcoinfamily::kTransfer,
    .transInfo = kTransInfo,
    // Bitcoin derives its addresses itself (BitCoin::CreateAddress); the wallet path is unused.
    .newAddress = {},
    .unspent = coin::bitcoinfamily::kUnspent,
    .rawTx = coin::bitcoinfamily::kRawTx,
    .payouts = coin::bitcoinfamily::kPayouts,
};

boost::asio::awaitable<tmpl::Reply> BitCoin::CreateAddress(const common::json::Value&) {
  tmpl::Reply reply = co_await CreateAddressFromHdWallet();
  co_return reply;
}

bool BitCoin::setupExtras() { return hd_.setup(config().DbPath, config().Pubkeystr, log_); }

boost::asio::awaitable<tmpl::Reply> BitCoin::CreateAddressFromHdWallet() {
  // Every way the address store fails is the coin's internal error.
  std::optional<std::string> reply = co_await hd_.create(api_, log_);
  if (!reply) co_return common::fail(failure(coin::DriverCode::Internal));
  co_return std::move(*reply);
}

bool registerDriver() {
  tmpl::Register("BTC", std::make_shared<BitCoin>());
  return true;
}

}  // namespace bitcoin
