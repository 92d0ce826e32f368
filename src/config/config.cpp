#include "config/config.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/toml_record.h"
#include "events/webhook.h"
#include "signing/secret_policy.h"

namespace service {

namespace {

// The listener's TLS keys, beside the rest of [httpserver].
void readTlsKeys(common::TomlTable httpserver, tlsinfo& tls) {
  httpserver.text("TlsCertFile", tls.TlsCertFile)
      .text("TlsKeyFile", tls.TlsKeyFile)
      .text("TlsClientCaFile", tls.TlsClientCaFile)
      .integer("TlsHandshakeSeconds", tls.TlsHandshakeSeconds, kTlsHandshakeSecondsRange)
      .integer("TlsMaxHandshakes", tls.TlsMaxHandshakes, kTlsMaxHandshakesRange);
}

// The TLS part of the configuration line: which files, never what they hold.
std::string describeTls(const tlsinfo& tls) {
  if (tls.TlsCertFile.empty() && tls.TlsKeyFile.empty() && tls.TlsClientCaFile.empty()) return "";
  std::string out =
      " Tls:{CertFile:" + tls.TlsCertFile + " KeyFile:" + tls.TlsKeyFile + " ClientCaFile:" + tls.TlsClientCaFile;
  // Only a configuration that bounds its handshakes itself shows them, so every other keeps its line.
  if (tls.TlsHandshakeSeconds != 0 || tls.TlsMaxHandshakes != 0)
    out += " HandshakeSeconds:" + std::to_string(tls.TlsHandshakeSeconds) +
           " MaxHandshakes:" + std::to_string(tls.TlsMaxHandshakes);
  return out + "}";
}

void readMetrics(common::TomlTable table, metricsinfo& m) {
  table.text("BindAddr", m.BindAddr).integer("ReadyMaxAgeSeconds", m.ReadyMaxAgeSeconds, kReadyMaxAgeSecondsRange);
}

// Only a configuration that uses the metrics listener shows it, so every other keeps its line.
std::string describeMetrics(const metricsinfo& m) {
  if (m.BindAddr.empty() && m.ReadyMaxAgeSeconds == 0) return {};
  return " Metrics:{BindAddr:" + m.BindAddr + " ReadyMaxAgeSeconds:" + std::to_string(m.ReadyMaxAgeSeconds) + "}";
}

void readEvents(common::TomlTable root, eventsinfo& e) {
  common::TomlTable table = root.table("events");
  e.present = table.present();
  if (!e.present) return;
  table.text("DbPath", e.DbPath)
      .textList("Coins", e.Coins)
      .integerList("Confirmations", e.Confirmations, kConfirmationsRange)
      .integer("PollMilliseconds", e.PollMilliseconds, kPollMillisecondsRange)
      .integer("StartHeight", e.StartHeight, kStartHeightRange)
      .integer("KeepDays", e.KeepDays, kKeepDaysRange);
  for (common::TomlTable hook : table.tableList("webhooks")) {
    eventswebhook& w = e.Webhooks.emplace_back();
    hook.text("Url", w.Url)
        .text("Secret", w.Secret)
        .text("SecretFile", w.SecretFile)
        .textList("Coins", w.Coins)
        .integer("TimeoutSeconds", w.TimeoutSeconds, kWebhookTimeoutSecondsRange)
        .text("CaFile", w.CaFile)
        .integer("MaxInFlight", w.MaxInFlight, kWebhookMaxInFlightRange);
  }
}

// [events] as a whole: the store, the coins against [CoinType], each webhook's URL and secret
// (a SecretFile read into Secret). Every refusal names its key and never shows a secret.
common::Result<void> checkEvents(config& c) {
  eventsinfo& e = c.Events;
  if (!e.present) return {};
  if (e.DbPath.empty()) return common::fail("DbPath in [events] is required: the event store's directory");
  auto configured = [&](const std::string& coin) {
    return std::ranges::find(c.CoinType.Type, coin) != c.CoinType.Type.end();
  };
  for (const std::string& coin : e.Coins)
    if (!configured(coin)) return common::fail("Coins in [events] names " + coin + ", which [CoinType] Type does not");
  if (e.Coins.empty()) e.Coins = c.CoinType.Type;
  for (size_t i = 0; i < e.Webhooks.size(); ++i) {
    eventswebhook& w = e.Webhooks[i];
    const std::string which = " of [[events.webhooks]] number " + std::to_string(i + 1);
    if (w.Url.empty()) return common::fail("Url" + which + " is required");
    // An endpoint's pending deliveries are stored under its Url.
    for (size_t j = 0; j < i; ++j)
      if (e.Webhooks[j].Url == w.Url)
        return common::fail("Url" + which + " is the Url of number " + std::to_string(j + 1) +
                            " too: give each endpoint once");
    auto url = events::parseWebhookUrl(w.Url);
    if (!url) return common::fail("Url" + which + " " + url.error());
    if (!w.CaFile.empty() && !url->tls) return common::fail("CaFile" + which + " is set for a Url that is not https");
    for (const std::string& coin : w.Coins)
      if (std::ranges::find(e.Coins, coin) == e.Coins.end())
        return common::fail("Coins" + which + " names " + coin + ", which [events] does not follow");
    if (!w.Secret.empty() && !w.SecretFile.empty())
      return common::fail("Secret and SecretFile" + which + " are both set: give one of the two");
    std::string source = (w.SecretFile.empty() ? "Secret" : "SecretFile") + which;
    if (!w.SecretFile.empty()) {
      auto secret = readSecretFile(w.SecretFile);
      if (!secret) return common::fail(source + ": " + secret.error());
      w.Secret = std::move(*secret);
    }
    if (auto unusable = unusableSecret(w.Secret)) return common::fail(source + " " + std::string(*unusable));
  }
  return {};
}

std::string describeList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return "[" + out + "]";
}

// Only a configuration with [events] shows it, so every other keeps its line; webhooks by count
// (a URL may carry a token, a secret is never shown).
std::string describeEvents(const eventsinfo& e) {
  if (!e.present) return {};
  std::vector<std::string> confirmations;
  for (int64_t n : e.Confirmations) confirmations.push_back(std::to_string(n));
  return " Events:{DbPath:" + e.DbPath + " Coins:" + describeList(e.Coins) +
         " Confirmations:" + describeList(confirmations) + " PollMilliseconds:" + std::to_string(e.PollMilliseconds) +
         " StartHeight:" + std::to_string(e.StartHeight) + " KeepDays:" + std::to_string(e.KeepDays) +
         " Webhooks:" + std::to_string(e.Webhooks.size()) + "}";
}

// The secret of SignSecretFile, read into SignSecret, when the secret is used.
common::Result<void> readSignSecret(config& c) {
  httpServer& h = c.HttpServer;
  if (!usesSignSecret(c) || h.SignSecretFile.empty()) return {};
  if (!h.SignSecret.empty())
    return common::fail("SignSecret and SignSecretFile in [httpserver] are both set: give one of the two");
  auto secret = readSecretFile(h.SignSecretFile);
  if (!secret) return common::fail("SignSecretFile in [httpserver]: " + secret.error());
  h.SignSecret = std::move(*secret);
  return {};
}

// Every file the configuration takes a secret from, by its permission bits. A file that cannot be
// looked at is left to its reader's own error.
common::Result<void> checkSecretFiles(config& c) {
  std::vector<std::pair<std::string, std::string>> files;
  if (usesSignSecret(c) && !c.HttpServer.SignSecretFile.empty())
    files.emplace_back("SignSecretFile in [httpserver]", c.HttpServer.SignSecretFile);
  for (const authkey& key : c.Auth.Keys)
    if (!key.SecretFile.empty()) files.emplace_back("SecretFile of key \"" + key.Id + "\" in [auth]", key.SecretFile);
  if (!c.Tls.TlsKeyFile.empty()) files.emplace_back("TlsKeyFile in [httpserver]", c.Tls.TlsKeyFile);
  if (c.Events.present)
    for (size_t i = 0; i < c.Events.Webhooks.size(); ++i)
      if (const std::string& file = c.Events.Webhooks[i].SecretFile; !file.empty())
        files.emplace_back("SecretFile of [[events.webhooks]] number " + std::to_string(i + 1), file);
  for (const auto& [setting, path] : files) {
    if (!std::filesystem::exists(path)) continue;
    auto checked = checkSecretFileMode(setting, path);
    if (!checked) return common::fail(checked.error());
    if (*checked) c.Warnings.push_back(std::move(**checked));
  }
  return {};
}

}  // namespace

bool usesSignSecret(const config& c) { return !(c.Auth.present && c.Auth.Mode == "hmac"); }

std::string signSecretSource(const httpServer& h) {
  return h.SignSecretFile.empty() ? "SignSecret in [httpserver]" : "SignSecretFile in [httpserver]";
}

common::Result<config> loadConfig(const std::string& path) {
  auto file = common::TomlFile::load(path);
  if (!file) return common::fail(file.error());
  config c;
  common::TomlTable root = (*file)->root();
  root.text("Title", c.Title);
  root.table("log").text("Loglevel", c.Log.Loglevel).text("Logpath", c.Log.Logpath);
  root.table("db").text("DbPath", c.DB.DbPath);
  root.table("httpserver")
      .text("HttpBindAddr", c.HttpServer.HttpBindAddr)
      .text("SignSecret", c.HttpServer.SignSecret)
      .text("SignSecretFile", c.HttpServer.SignSecretFile)
      .boolean("AllowShortSignSecret", c.HttpServer.AllowShortSignSecret);
  readTlsKeys(root.table("httpserver"), c.Tls);
  root.table("CoinType").textList("Type", c.CoinType.Type);
  root.table("limits")
      .integer("MaxConnections", c.Limits.MaxConnections, kMaxConnectionsRange)
      .integer("BodyBytesHeld", c.Limits.BodyBytesHeld, kBodyBytesHeldRange)
      .integer("StopSeconds", c.Limits.StopSeconds, kStopSecondsRange);
  root.table("sends")
      .text("DbPath", c.Sends.DbPath)
      .integer("KeepDays", c.Sends.KeepDays, kKeepDaysRange)
      .integer("MaxOutputs", c.Sends.MaxOutputs, kMaxOutputsRange)
      .integer("MaxFeeRate", c.Sends.MaxFeeRate, kMaxFeeRateRange);
  loadAuth(root, c.Auth);
  readMetrics(root.table("metrics"), c.Metrics);
  readEvents(root, c.Events);
  if (auto st = (*file)->status(); !st) return common::fail(st.error());
  if (auto checked = checkAuth(c.Auth); !checked) return common::fail(checked.error());
  if (auto read = readSignSecret(c); !read) return common::fail(read.error());
  if (auto checked = checkSecretFiles(c); !checked) return common::fail(checked.error());
  if (auto checked = checkEvents(c); !checked) return common::fail(checked.error());
  return c;
}

std::string describe(const config& c) {
  std::string types;
  for (size_t i = 0; i < c.CoinType.Type.size(); ++i) {
    if (i) types.push_back(' ');
    types += c.CoinType.Type[i];
  }
  std::string out = "{Title:" + c.Title + " Log:{Loglevel:" + c.Log.Loglevel + " Logpath:" + c.Log.Logpath +
                    "} DB:{DbPath:" + c.DB.DbPath + "} HttpServer:{HttpBindAddr:" + c.HttpServer.HttpBindAddr +
                    " SignSecret:******";
  if (!c.HttpServer.SignSecretFile.empty()) out += " SignSecretFile:" + c.HttpServer.SignSecretFile;
  if (c.HttpServer.AllowShortSignSecret) out += " AllowShortSignSecret:true";
  out += "} CoinType:{Type:[" + types + "]}";
  if (c.Limits.MaxConnections != 0 || c.Limits.BodyBytesHeld != 0 || c.Limits.StopSeconds != 0) {
    out += " Limits:{MaxConnections:" + std::to_string(c.Limits.MaxConnections) +
           " BodyBytesHeld:" + std::to_string(c.Limits.BodyBytesHeld);
    if (c.Limits.StopSeconds != 0) out += " StopSeconds:" + std::to_string(c.Limits.StopSeconds);
    out += "}";
  }
  out += describeAuth(c.Auth);
  out += describeMetrics(c.Metrics);
  out += describeEvents(c.Events);
  return out + describeTls(c.Tls) + "}";
}

common::Result<void> checkTlsKeys(const tlsinfo& tls) {
  if (!tls.TlsCertFile.empty() && tls.TlsKeyFile.empty())
    return common::fail("TlsCertFile in [httpserver] is set without TlsKeyFile: TLS needs both");
  if (tls.TlsCertFile.empty() && !tls.TlsKeyFile.empty())
    return common::fail("TlsKeyFile in [httpserver] is set without TlsCertFile: TLS needs both");
  if (tls.TlsCertFile.empty() && !tls.TlsClientCaFile.empty())
    return common::fail(
        "TlsClientCaFile in [httpserver] is set without TlsCertFile and TlsKeyFile: client certificates need TLS");
  return {};
}

}  // namespace service
