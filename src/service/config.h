// The main configuration: one TOML file read once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "service/auth_config.h"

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
  std::string SignSecret;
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
// records are kept (0 picks the default).
struct sendsinfo {
  std::string DbPath;
  int64_t KeepDays = 0;
};
// The metrics listener (src/metrics): its address (empty: off, and nothing of it runs) and the
// age within which each coin's daemon must have answered for /readyz (0 picks the default).
struct metricsinfo {
  std::string BindAddr;
  int64_t ReadyMaxAgeSeconds = 0;  // default 30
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
  sendsinfo Sends;  // not part of the printed configuration line
  authinfo Auth;    // printed only when the file has [auth]
  tlsinfo Tls;      // read from [httpserver]; in the printed line only when set
  metricsinfo Metrics;  // in the printed line only when [metrics] sets a key
};

// Decodes the file; the reader's error text on failure (missing, unreadable, not TOML, a value of
// the wrong type).
common::Result<config> loadConfig(const std::string& path);

// The record in "%+v" form with the signing secret shown as six asterisks, e.g.
// {Title:main Log:{Loglevel:DEBUG Logpath:} DB:{DbPath:} HttpServer:{HttpBindAddr::80 SignSecret:******} CoinType:{Type:[BTC LTC]}}
// with " Limits:{MaxConnections:N BodyBytesHeld:N}" before the last brace only when [limits] sets one,
// " StopSeconds:N" inside it only when StopSeconds is set, then describeAuth's part when the file
// has [auth], " Metrics:{BindAddr:A ReadyMaxAgeSeconds:N}" only when [metrics] sets either, and
// " Tls:{CertFile:F KeyFile:F ClientCaFile:F}" (file names only) last when a TLS key is set, with
// " HandshakeSeconds:N MaxHandshakes:N" before its closing brace only when either is set.
std::string describe(const config& c);

// Whether the TLS keys belong together: a certificate without its key or the reverse, or a client
// CA file on a listener without TLS, is the error's text.
common::Result<void> checkTlsKeys(const tlsinfo& tls);

}  // namespace service
