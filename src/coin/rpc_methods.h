// What the daemon methods the gateway calls do to the daemon, as data: whether a call may be sent
// a second time after its request went out and no answer came back, and whether it moves coins.
#pragma once

#include <array>
#include <string_view>

namespace coin {

// Calls that change the daemon's state: the sends and the fee bump, the imports, new addresses, the fee and the
// wallet settings. None is ever sent twice; a kept connection that drops one after it was written
// fails the call as a fresh connection would. Named here so that a reader sees them; the rule
// itself is the other way round (only the methods changesNothing knows are sent again).
inline constexpr std::array<std::string_view, 14> kChangesDaemonState = {
    "sendfrom",      "sendtoaddress",     "sendmany",      "sendrawtransaction", "bumpfee",
    "importaddress", "importdescriptors", "importprivkey", "getnewaddress",      "getrawchangeaddress",
    "settxfee",      "createwallet",      "loadwallet",    "unloadwallet",
};

// True for the chain and listing calls, which change nothing on the daemon: sent again, they only
// read again. Every other method, one not listed included, is taken to change state.
bool changesNothing(std::string_view method);

// Daemon calls that move coins: abandoning one does not undo it, and its reply is read without a
// share of the reply budget.
bool movesCoins(std::string_view method);

}  // namespace coin
