// The signed request body of one operation, built without I/O.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_args.h"

namespace cli {

struct Request {
  std::string path;                                          // e.g. "/parvalink/coinbalance"
  std::string body;                                          // compact JSON object
  std::vector<std::pair<std::string, std::string>> headers;  // the keyed scheme's four, else none
};

// The method every request is sent with; the keyed scheme signs it.
inline constexpr std::string_view kRequestMethod = "POST";

// Lower-case hex SHA-1 of path, timestamp and secret written one after the other: what the gateway
// compares the "signature" member with.
std::string signature(std::string_view path, std::string_view timestamp, std::string_view secret);

// The gateway path of a subcommand; empty for an unknown one.
std::string_view operationPath(std::string_view command);

// The request for `options.command`: "cointype", "timestamp", "signature" and the operation's own
// members ("address"/"amount" texts, "starth"/"endh" numbers, an "address" list, "data").
// `options` must come from parseArgs (the command is known).
// With a key id the body has no "timestamp" or "signature": the X-Parvalink-Key-Id, -Timestamp,
// -Nonce and -Signature headers carry them, the signature covering the body. `nonce` is then the
// one sent; empty, a fresh one is made (32 random hex digits).
Request buildRequest(const Options& options, std::string_view secret, std::string_view timestamp,
                     std::string_view nonce = {});

}  // namespace cli
