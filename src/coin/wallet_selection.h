// Which of the daemon's wallets a coin's calls reach. A daemon with one wallet loaded answers
// wallet calls on "/"; with several (or to address one by name) the request target is
// "/wallet/<name>", the name percent-encoded, and the daemon decodes it back. Chain calls are
// served on either target, so one target serves all of a coin's calls. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace coin {

// "/" for an empty name; otherwise "/wallet/" and the name with every byte outside the
// unreserved characters (A-Z a-z 0-9 - . _ ~) written as %XX (upper-case hex), so that no name,
// whatever it holds, changes the meaning of the target or breaks the request line.
std::string walletTarget(std::string_view wallet);

// The daemon's refusals that mean "name the wallet": -18 (no wallet loaded, or none of the name
// asked for) and -19 (several loaded and none named).
bool asksForWallet(int64_t daemonCode);

}  // namespace coin
