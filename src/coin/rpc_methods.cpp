#include "coin/rpc_methods.h"

#include <algorithm>

namespace coin {

namespace {

// Reads only. A method missing here counts as one that changes state, so a new call stays safe
// until someone has checked that it only reads.
constexpr std::array<std::string_view, 19> kReadOnly = {
    "getblockcount",     "getbestblockhash", "getblockhash",      "getblock",    "getblockheader",
    "getblockchaininfo", "getnetworkinfo",   "getbalance",        "getbalances", "getunconfirmedbalance",
    "getwalletinfo",     "gettransaction",   "getrawtransaction", "listunspent", "listsinceblock",
    "listtransactions",  "getaddressinfo",   "validateaddress",   "uptime",
};

// A fee bump moves coins too: it replaces a send with one that pays more.
constexpr std::array<std::string_view, 5> kMoveCoins = {"sendfrom", "sendtoaddress", "sendrawtransaction", "sendmany",
                                                        "bumpfee"};

template <size_t N>
constexpr bool listed(const std::array<std::string_view, N>& list, std::string_view method) {
  return std::find(list.begin(), list.end(), method) != list.end();
}

static_assert(std::none_of(kChangesDaemonState.begin(), kChangesDaemonState.end(),
                           [](std::string_view m) { return listed(kReadOnly, m); }),
              "a call that changes the daemon's state must never be sent twice");
static_assert(std::all_of(kMoveCoins.begin(), kMoveCoins.end(),
                          [](std::string_view m) { return listed(kChangesDaemonState, m); }));

}  // namespace

bool changesNothing(std::string_view method) { return listed(kReadOnly, method); }

bool movesCoins(std::string_view method) { return listed(kMoveCoins, method); }

}  // namespace coin
