// Command line of parvalink-cli: one subcommand per gateway operation, its members as options.
// Parsing is a plain function of the arguments and the environment, so it is tested without a
// process or a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace cli {

// The part of the environment the client reads.
struct Environment {
  std::optional<std::string> url = {};     // PARVALINK_URL
  std::optional<std::string> secret = {};  // PARVALINK_SECRET
  std::optional<std::string> cert = {};    // PARVALINK_CERT: --cert's default, for https URLs
  std::optional<std::string> key = {};     // PARVALINK_KEY: --key's default, for https URLs
};

// Where a request goes: from an http:// or https:// URL without a path. An IPv6 literal is kept
// without its brackets.
struct Endpoint {
  std::string host;
  std::string port = "80";  // 443 for https
  std::string url;          // as given, for messages
  bool tls = false;         // https: the server's certificate is verified, for `host`
  std::string caFile;       // --cacert: the CAs trusted instead of the system's (https only)
  // --cert, --key: the client's certificate (PEM, its chain after it) and private key, shown to a
  // gateway that asks for one (mutual TLS); both or neither (https only).
  std::string certFile, keyFile;
};

struct Options {
  bool help = false;
  std::string command;  // "height", "balance", "send", "transinfo", "unspent", "broadcast", "newaddress", "events",
                        // "explain"
  std::string coin;     // "BTC", "BCC", "LTC" or "ZEC"; for explain also empty (every coin)
  Endpoint endpoint;
  std::optional<std::string> secretFile;
  std::string keyId;  // --key-id: sign with the keyed scheme as this client key; empty: SHA-1
  bool pretty = false;

  std::string address;                 // send
  std::string amount;                  // send: a plain decimal text, e.g. "0.5"
  std::string requestId;               // send, sendmany, sendstatus, bumpfee: --request-id, or generated
  bool newRequestId = false;           // send, sendmany: requestId was generated here (print it first)
  uint64_t from = 0, to = 0;           // transinfo
  std::vector<std::string> addresses;  // unspent
  std::string hex;                     // broadcast
  std::vector<std::string> outputs;    // sendmany: "ADDRESS=AMOUNT" each, in order
  std::string feeRate;                 // send, sendmany, bumpfee: --feerate, empty when not given
  uint64_t blocks = 0;                 // estimatefee: --blocks; 0 when not given
  std::string txid;                    // bumpfee: --txid
  int code = 0;                        // explain: the errcode asked about
  // events: the cursor, the page's size (the gateway's default when unset) and the seconds the
  // gateway may wait for the next event; --follow asks again from each reply's "next".
  uint64_t after = 0;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> waitSeconds;
  bool follow = false;
};

// --follow's wait when --wait is not given: each request waits this long for the next event.
inline constexpr uint64_t kFollowWaitSeconds = 30;

inline constexpr std::string_view kDefaultUrl = "http://127.0.0.1:8080";

// A fresh request id: 32 random lower-case hex digits.
std::string generateRequestId();

// The options, or a usage error's message (the caller prints it with the usage and exits 2).
// With --help anywhere the result has `help` set and nothing else is checked. "explain" sends no
// request: it takes a code and an optional --coin, and no URL or secret.
common::Result<Options> parseArgs(const std::vector<std::string>& args, const Environment& env);

// host and port of "http://host[:port][/]" or "https://host[:port][/]"; anything else (another
// scheme, a path, a query, user information, a bad port) is an error naming the URL.
common::Result<Endpoint> parseUrl(const std::string& url);

// The signing secret: the file's content without its trailing line breaks when --secret-file is
// given, else PARVALINK_SECRET. Fails (a usage error) when neither is there, the file cannot be
// read, or the secret is empty.
common::Result<std::string> resolveSecret(const Options& options, const Environment& env);

// The --help text.
std::string usageText();

}  // namespace cli
