// The main configuration: one TOML file read once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/toml_record.h"
#include "signing/auth_config.h"

namespace service {

struct loginfo {
  std::string Loglevel;
  std::string Logpath;
};
struct databaseinfo {
  std::string DbPath;
};
struct httpServer {
  std::string HttpBindAddr;
  std::string SignSecret;  // as written, or read from SignSecretFile by loadConfig
  // A file holding the secret instead (the package's generated one); at most one of the two.
  std::string SignSecretFile;
  // Lets a secret shorter than 16 bytes serve, with a warning at every start.
  bool AllowShortSignSecret = false;
};
// The TLS files of [httpserver]; all empty: plain HTTP. The certificate and key go together; the
// client CA file (mutual TLS) needs them. The handshake's bounds: 0 picks the default.
struct tlsinfo {
  std::string TlsCertFile;
  std::string TlsKeyFile;
  std::string TlsClientCaFile;
  int64_t TlsHandshakeSeconds = 0;  // a handshake's time limit; default 10
  int64_t TlsMaxHandshakes = 0;     // handshakes in progress at once; default 256
};
// What strangers may hold of the service at once; 0 picks the default.
struct limitsinfo {
  int64_t MaxConnections = 0;  // open client connections; default half the open-files limit
  int64_t BodyBytesHeld = 0;   // request-body bytes held at once; default 256 MiB
  int64_t StopSeconds = 0;     // the orderly stop's wait for requests under way; default 30
};
// The request ids of sends: the ledger's directory (empty: the feature is off) and how long its
// records are kept (0 picks the default); and the bounds of a payout request (0 picks the default):
// the outputs of one batch and the highest fee rate a request may name, in sat/vB, so that a typo
// cannot spend a fortune.
struct sendsinfo {
  std::string DbPath;
  int64_t KeepDays = 0;
  int64_t MaxOutputs = 0;  // default 500
  int64_t MaxFeeRate = 0;  // default 1000
};
// The metrics listener (src/metrics): its address (empty: off, and nothing of it runs) and the
// age within which each coin's daemon must have answered for /readyz (0 picks the default).
struct metricsinfo {
  std::string BindAddr;
  int64_t ReadyMaxAgeSeconds = 0;  // default 30
};
// One [[events.webhooks]] endpoint. The secret comes from Secret or, read by loadConfig, from
// SecretFile; it is never printed. 0 picks the default.
struct eventswebhook {
  std::string Url;
  std::string Secret;
  std::string SecretFile;
  std::vector<std::string> Coins;  // empty: every followed coin
  int64_t TimeoutSeconds = 0;      // default 10
  std::string CaFile;              // https only; empty: the system's CAs
  int64_t MaxInFlight = 0;         // attempts open at once; default 8
};
// The events engine (src/events): present only with an [events] table, which needs DbPath.
struct eventsinfo {
  bool present = false;
  std::string DbPath;
  std::vector<std::string> Coins;      // empty: every configured coin
  std::vector<int64_t> Confirmations;  // empty: [1]; a coin file's [events] may override
  int64_t PollMilliseconds = 0;        // default 1000
  int64_t StartHeight = -1;            // -1: the daemon's tip at the first start
  int64_t KeepDays = 0;                // default 7
  std::vector<eventswebhook> Webhooks;
};
struct cointype {
  std::vector<std::string> Type;
};

struct config {
  std::string Title;
  loginfo Log;
  databaseinfo DB;
  httpServer HttpServer;
  cointype CoinType;
  limitsinfo Limits;
  sendsinfo Sends;      // not part of the printed configuration line
  authinfo Auth;        // printed only when the file has [auth]
  tlsinfo Tls;          // read from [httpserver]; in the printed line only when set
  metricsinfo Metrics;  // in the printed line only when [metrics] sets a key
  eventsinfo Events;    // in the printed line only with [events]
  // Said on standard error and in the service log at every start (secret files others may read).
  std::vector<std::string> Warnings;
};

// The ranges of the main file's integer settings (0 picks a default where the key has one).
// Descriptors: Linux's own ceiling on open files (fs.nr_open's default). Bytes held in memory:
// 64 GiB. Durations: ten years.
inline constexpr common::IntRange kMaxConnectionsRange{0, 1 << 20};
inline constexpr common::IntRange kBodyBytesHeldRange{0, int64_t{64} << 30};
inline constexpr common::IntRange kStopSecondsRange{0, common::kTenYearsSeconds};
inline constexpr common::IntRange kKeepDaysRange{0, common::kTenYearsDays};
// A batch's outputs: a transaction of 10,000 outputs is already past the daemons' standard size.
inline constexpr common::IntRange kMaxOutputsRange{0, 10000};
inline constexpr common::IntRange kMaxFeeRateRange{0, 1000000};
inline constexpr int64_t kDefaultMaxOutputs = 500;
inline constexpr int64_t kDefaultMaxFeeRate = 1000;
inline constexpr common::IntRange kReadyMaxAgeSecondsRange{0, common::kTenYearsSeconds};
// Events: thresholds up to a week of Bitcoin blocks; a poll at most once an hour; heights of any
// chain; webhook attempts of at most ten minutes, and in flight per endpoint up to the descriptors.
inline constexpr common::IntRange kConfirmationsRange{0, 1008};
inline constexpr common::IntRange kPollMillisecondsRange{0, 3600 * 1000};
inline constexpr common::IntRange kStartHeightRange{0, int64_t{1} << 40};
inline constexpr common::IntRange kWebhookTimeoutSecondsRange{0, 600};
inline constexpr common::IntRange kWebhookMaxInFlightRange{0, 4096};
// A handshake is bounded by the read limit anyway; handshakes in progress, by the descriptors.
inline constexpr common::IntRange kTlsHandshakeSecondsRange{0, 120};
inline constexpr common::IntRange kTlsMaxHandshakesRange{0, 1 << 20};

// Whether the request-signing secret is used: not in [auth] Mode "hmac", where only the keyed
// signature is checked and SignSecret and SignSecretFile are ignored.
bool usesSignSecret(const config& c);

// Where the request-signing secret came from, as refusals name it: "SignSecretFile in
// [httpserver]" when the file gives it, else "SignSecret in [httpserver]".
std::string signSecretSource(const httpServer& h);

// Decodes the file; the reader's error text on failure (missing, unreadable, not TOML, a value of
// the wrong type or outside its range), or a text naming the setting: an [auth] table in error,
// SignSecret and SignSecretFile both set, a SignSecretFile that cannot be read, a secret file
// (SignSecretFile, an [auth] SecretFile, TlsKeyFile) writable by other users. A secret file
// readable by them is a warning in Warnings. The secret itself is checked by startup.
common::Result<config> loadConfig(const std::string& path);

// The record in "%+v" form with the signing secret shown as six asterisks, e.g.
// {Title:main Log:{Loglevel:DEBUG Logpath:} DB:{DbPath:} HttpServer:{HttpBindAddr::80 SignSecret:******}
// CoinType:{Type:[BTC LTC]}} with " SignSecretFile:<path>" after the masked secret only when the file is set and "
// AllowShortSignSecret:true" only when that is set, with " Limits:{MaxConnections:N BodyBytesHeld:N}" before the last
// brace only when [limits] sets one, " StopSeconds:N" inside it only when StopSeconds is set, then describeAuth's part
// when the file has [auth], " Metrics:{BindAddr:A ReadyMaxAgeSeconds:N}" only when [metrics] sets either, and "
// Tls:{CertFile:F KeyFile:F ClientCaFile:F}" (file names only) last when a TLS key is set, with " HandshakeSeconds:N
// MaxHandshakes:N" before its closing brace only when either is set.
std::string describe(const config& c);

// Whether the TLS keys belong together: a certificate without its key or the reverse, or a client
// CA file on a listener without TLS, is the error's text.
common::Result<void> checkTlsKeys(const tlsinfo& tls);

}  // namespace service
