// The metrics listener end to end through the real binary: what it serves and refuses (and what
// the API listener answers for its paths), counters after a known sequence of requests against
// the fake daemon, /readyz following the daemon down, stalled and back, the Bitcoin address
// index, start-up settings, the output and the alert rules checked by promtool, and a real
// Prometheus scraping the gateway.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/routes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;
using testsupport::HttpReply;
using testsupport::metricSample;

using testsupport::kHeight;
using testsupport::kLite;
const std::string kSource = PARVALINK_SOURCE_DIR;

Gateway::Options liteOptions(int daemonPort) {
  Gateway::Options o;
  o.types = R"(["LTC"])";
  o.logLevel = "ERROR";
  testsupport::addCoinFile(o, "LTC", daemonPort);
  return o;
}

// A gateway (LTC on `daemonPort` unless given its options) with its metrics listener on a port of
// its own.
struct MeteredGateway {
  int metricsPort = testsupport::freeLoopbackPort();
  std::unique_ptr<Gateway> gw;

  MeteredGateway(int daemonPort, int readyMaxAgeSeconds = 0)
      : MeteredGateway(liteOptions(daemonPort), readyMaxAgeSeconds) {}
  MeteredGateway(Gateway::Options o, int readyMaxAgeSeconds) {
    o.extraToml = "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n";
    if (readyMaxAgeSeconds != 0) o.extraToml += "ReadyMaxAgeSeconds = " + std::to_string(readyMaxAgeSeconds) + "\n";
    gw = std::make_unique<Gateway>(o);
  }
  HttpReply get(const std::string& target, const std::string& method = "GET") const {
    return testsupport::httpRequest("127.0.0.1", metricsPort, method, target, "");
  }
  // Polls /readyz until its status is `status` and its body holds `text` (at most 30 s); the last reply.
  HttpReply readyzUntil(int status, const std::string& text = "") const {
    HttpReply r;
    for (int i = 0; i < 300; ++i) {
      r = get("/readyz");
      if (r.status == status && r.body.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    return r;
  }
};

bool onPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command; its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Metrics : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.on("getblockcount", Answer::result("42"));
    gw_ = std::make_unique<MeteredGateway>(daemon_.port());
    ASSERT_TRUE(gw_->gw->running()) << gw_->gw->stdoutText();
    ASSERT_EQ(gw_->readyzUntil(200).status, 200) << gw_->gw->stdoutText();
  }
  FakeDaemon daemon_;
  std::unique_ptr<MeteredGateway> gw_;
};

TEST_F(Metrics, ServesItsThreePathsAndNothingOfTheApi) {
  HttpReply health = gw_->get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  HttpReply metrics = gw_->get("/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body.find("# TYPE parvalink_daemon_up gauge\n"), std::string::npos) << metrics.body;

  const std::pair<std::string, std::string> refused[] = {
      {"GET", "/parvalink/blockchain/height"},
      {"POST", "/parvalink/blockchain/height"},
      {"GET", "/parvalink/createaddr"},
      {"POST", "/parvalink/sendcoins"},
      {"GET", "/parvalink/coinbalance"},
      {"GET", "/parvalink/query/transinfo"},
      {"GET", "/parvalink/listunspent"},
      {"GET", "/parvalink/sendrawtransaction"},
      {"GET", "/"},
      {"GET", "/metrics/"},
      {"GET", "/metricsx"},
      {"POST", "/metrics"},
      {"HEAD", "/healthz"},
  };
  for (const auto& [method, target] : refused)
    EXPECT_EQ(gw_->get(target, method).status, 404) << method << " " << target;

  // The API listener has no metrics paths: they are unknown paths there, answered as ever (a
  // signed request code 3 with status 404; an unsigned GET with no body, code 4).
  HttpReply signedMetrics = gw_->gw->signedPost("/metrics", kLite);
  EXPECT_EQ(signedMetrics.status, 404);
  EXPECT_EQ(signedMetrics.body, R"({"errcode":3,"msg":"无权限"})");
  for (const std::string target : {"/metrics", "/healthz", "/readyz"}) {
    HttpReply api = gw_->gw->post(target, "", "GET");
    EXPECT_EQ(api.status, 200) << target;
    EXPECT_EQ(api.body.find("parvalink_"), std::string::npos) << target << ": " << api.body;
    EXPECT_EQ(api.body.rfind(R"({"errcode":4,)", 0), 0u) << target << ": " << api.body;
  }
}

// What a stranger who reaches the address can send: a header of 8 KiB, no body.
TEST_F(Metrics, ListenerHoldsLittle) {
  const std::string longHeader = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
  const std::string withBody = "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  for (const std::string& request : {longHeader, withBody}) {
    const int fd = testsupport::connectTo("127.0.0.1", gw_->metricsPort);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  }
}

// Strangers who fill the 16 connections, silent or dripping a header that never ends, cannot keep
// a scraper out: each new connection closes the one that has waited longest for its request.
TEST_F(Metrics, AFullListenerMakesRoomForAScrapeByClosingTheLongestIdle) {
  const std::string drip = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  auto hostile = [&](int i) {
    const int fd = testsupport::connectTo("127.0.0.1", gw_->metricsPort);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (i % 2 == 1) ::send(fd, drip.data(), drip.size(), MSG_NOSIGNAL);  // every other one drips
    return fd;
  };
  // The listener takes each connection in turn: a scrape between them orders them for certain.
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(hostile(i));
    if (i == 0) {
      ASSERT_EQ(gw_->get("/healthz").status, 200);
    }
  }
  for (int round = 0; round < 3; ++round) {
    HttpReply scrape = gw_->get("/metrics");
    EXPECT_EQ(scrape.status, 200) << "round " << round << ": " << scrape.error;
    EXPECT_NE(scrape.body.find("parvalink_daemon_up"), std::string::npos);
    held.push_back(hostile(round));  // the listener is full again
  }
  // The oldest of them was closed to make room, by the gateway rather than by the receive limit.
  char byte;
  EXPECT_EQ(::recv(held.front(), &byte, 1, 0), 0);
  for (int fd : held) ::close(fd);
}

// What the reply and the daemon call came to, from the outcome itself: a broadcast's failure in
// its own shape counts under its coin's number, and a daemon that refused the work with a plain
// text (no JSON to read) answered with an error, not a success.
TEST_F(Metrics, ARefusedBroadcastCountsItsNumberAndTheDaemonsError) {
  daemon_.on("sendrawtransaction", Answer::workQueueFull());
  EXPECT_EQ(gw_->gw->signedPost("/parvalink/sendrawtransaction", kLite + R"(,"data":"00")").body,
            R"({"cointype":"LTC","errcode":33,"msg":"lite 发送原始交易信息出错"})");
  const std::string text = gw_->get("/metrics").body;
  const std::pair<std::string, double> expected[] = {
      {R"(parvalink_requests_total{path="/parvalink/sendrawtransaction",coin="LTC",errcode="33"})", 1},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="sendrawtransaction",outcome="daemon_error"})", 1},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="sendrawtransaction",outcome="success"})", 0},
  };
  for (const auto& [series, value] : expected)
    EXPECT_EQ(metricSample(text, series).value_or(-1), value) << series << "\n" << text;
}

TEST_F(Metrics, CountersMoveWithAKnownSequenceOfRequests) {
  daemon_.on("getbalance", Answer::error(-18, "Requested wallet does not exist or is not loaded"));
  daemon_.on("getnewaddress", Answer::hangUp());
  // A call without an answer leaves the daemon down until its next answer; the heights after it
  // bring it back up.
  EXPECT_NE(gw_->gw->signedPost("/parvalink/createaddr", kLite).body.find("\"errcode\":29"), std::string::npos);
  EXPECT_EQ(metricSample(gw_->get("/metrics").body, R"(parvalink_daemon_up{coin="LTC"})"), 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(gw_->gw->signedPost("/parvalink/coinbalance", kLite).body.find("\"errcode\":27"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gw_->gw->signedPost(kHeight, kLite).body, R"({"errcode":0,"height":42})");
  gw_->gw->post(kHeight, R"({"cointype":"LTC","timestamp":"1","signature":"00"})");  // code 3
  gw_->gw->signedPost(kHeight, R"("cointype":"DOGE")");                              // code 9
  gw_->gw->post("/nowhere", "not json");                                             // code 4

  const std::string text = gw_->get("/metrics").body;
  const std::pair<std::string, double> expected[] = {
      {R"(parvalink_requests_total{path="/parvalink/blockchain/height",coin="LTC",errcode="0"})", 3},
      {R"(parvalink_requests_total{path="/parvalink/coinbalance",coin="LTC",errcode="27"})", 2},
      {R"(parvalink_requests_total{path="/parvalink/createaddr",coin="LTC",errcode="29"})", 1},
      {R"(parvalink_requests_total{path="/parvalink/blockchain/height",coin="",errcode="3"})", 1},
      {R"(parvalink_requests_total{path="/parvalink/blockchain/height",coin="",errcode="9"})", 1},
      {R"(parvalink_requests_total{path="other",coin="",errcode="4"})", 1},
      {R"(parvalink_request_duration_seconds_count{path="/parvalink/blockchain/height",coin="LTC"})", 3},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="getbalance",outcome="daemon_error"})", 2},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="getnewaddress",outcome="transport_failure"})", 1},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="getnewaddress",outcome="success"})", 0},
      {R"(parvalink_daemon_calls_total{coin="LTC",method="getblockcount",outcome="retried"})", 0},
      {R"(parvalink_daemon_call_duration_seconds_count{coin="LTC",method="getbalance"})", 2},
      {R"(parvalink_daemon_up{coin="LTC"})", 1},
      {R"(parvalink_chain_height{coin="LTC"})", 42},
      {R"(parvalink_requests_in_flight)", 0},
  };
  for (const auto& [series, value] : expected) {
    std::optional<double> got = metricSample(text, series);
    ASSERT_TRUE(got) << series << " missing in\n" << text;
    EXPECT_EQ(*got, value) << series;
  }
  // The probe's calls come on top of the three the requests made.
  EXPECT_GE(*metricSample(text, R"(parvalink_daemon_calls_total{coin="LTC",method="getblockcount",outcome="success"})"),
            3);
  for (const std::string figure :
       {"process_resident_memory_bytes", "process_open_fds", "process_start_time_seconds", "parvalink_process_threads",
        "parvalink_daemon_last_answer_age_seconds{coin=\"LTC\"}"})
    EXPECT_GT(metricSample(text, figure).value_or(-1), 0) << figure;
  // No address was handed out: the Bitcoin index is not shown for a gateway without BTC.
  EXPECT_EQ(text.find("parvalink_btc_address_index"), std::string::npos);
}

TEST_F(Metrics, OutputPassesPromtool) {
  if (!onPath("promtool"))
    GTEST_SKIP() << "promtool is not installed (scripts/setup.sh installs the prometheus package)";
  gw_->gw->signedPost(kHeight, kLite);
  gw_->gw->signedPost(kHeight, R"("cointype":"we\"ird\\")");
  const testsupport::TempDir tmp{"parvalink-metrics"};
  const std::string dir = tmp.string();
  std::ofstream(dir + "/metrics.txt") << gw_->get("/metrics").body;
  auto [status, out] = run("promtool check metrics < " + dir + "/metrics.txt");
  EXPECT_EQ(status, 0) << out;
}

TEST(MetricsReadiness, ReadyzTurns503WhenTheDaemonStopsOrStallsAnd200WhenItIsBack) {
  auto daemon = std::make_unique<FakeDaemon>();
  const uint16_t port = daemon->port();
  daemon->on("getblockcount", Answer::result("42"));
  MeteredGateway gw(port, 2);
  ASSERT_TRUE(gw.gw->running()) << gw.gw->stdoutText();
  // Ready at once (the set-up's calls were answered); the height follows with the first probe.
  HttpReply ready = gw.readyzUntil(200, R"("height":42)");
  ASSERT_EQ(ready.status, 200) << ready.body;
  EXPECT_NE(ready.body.find(R"("LTC":{"height":42,"lastAnswerSeconds":)"), std::string::npos) << ready.body;
  EXPECT_NE(ready.body.find(R"("state":"up"}},"ready":true})"), std::string::npos) << ready.body;
  EXPECT_EQ(ready.headers["content-type"], "application/json");

  // A daemon at `port` answering the block count with `answer` (a stalled one stalls the wallet
  // poller's call too: a daemon that answers anything counts as answering). Its answers are set
  // just after it listens, so the checks below wait for what they look for.
  auto restart = [&](Answer answer) {
    daemon.reset();
    daemon = std::make_unique<FakeDaemon>(port);
    ASSERT_EQ(daemon->port(), port) << daemon->bindError();
    daemon->on("getblockcount", answer);
    if (answer.hold) daemon->on("getwalletinfo", answer);
  };
  struct Phase {
    const char* what;
    std::optional<Answer> answer;  // none: nothing listens on the port
    int status;
    std::string shows;
  } phases[] = {
      {"stopped", std::nullopt, 503, R"("height":42,"lastAnswerSeconds":)"},
      {"back", Answer::result("43"), 200, R"("height":43)"},
      {"stalled: connections taken, never answered", Answer::holdForever(), 503, R"("state":"down"}},"ready":false})"},
      {"back again", Answer::result("44"), 200, R"("height":44)"},
  };
  for (const Phase& p : phases) {
    if (p.answer) {
      restart(*p.answer);
    } else {
      daemon.reset();
    }
    HttpReply r = gw.readyzUntil(p.status, p.shows);
    EXPECT_EQ(r.status, p.status) << p.what << ": " << r.body;
    EXPECT_NE(r.body.find(p.shows), std::string::npos) << p.what << ": " << r.body;
    EXPECT_EQ(metricSample(gw.get("/metrics").body, R"(parvalink_daemon_up{coin="LTC"})"), p.status == 200 ? 1 : 0)
        << p.what;
    EXPECT_EQ(gw.get("/healthz").status, 200) << p.what << ": the process still serves";
  }
}

TEST(MetricsBitcoin, AddressIndexShowsTheLastIndexHandedOut) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("900000"));
  daemon.on("importaddress", Answer::result("null"));
  const testsupport::TempDir tmp{"parvalink-metrics"};
  const std::string dbPath = tmp.string();
  Gateway::Options o;
  o.types = R"(["BTC"])";
  o.logLevel = "ERROR";
  testsupport::addCoinFile(o, "BTC", daemon.port(),
                           "[db]\nDbPath = \"" + dbPath +
                               "\"\n[pubkey]\nPubkeystr = "
                               "\"tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3"
                               "X4FyWuejifB9jusQ46QzG87VKp\"\n");
  {
    MeteredGateway gw(o, 0);
    ASSERT_TRUE(gw.gw->running()) << gw.gw->stdoutText();
    const std::string series = "parvalink_btc_address_index";
    EXPECT_EQ(metricSample(gw.get("/metrics").body, series), std::nullopt) << "none handed out yet";
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(gw.gw->signedPost("/parvalink/createaddr", R"("cointype":"BTC")").body.rfind(R"({"address":")", 0), 0u);
    EXPECT_EQ(metricSample(gw.get("/metrics").body, series), 2);
    EXPECT_EQ(gw.readyzUntil(200, R"("height":900000)").status, 200);
    EXPECT_EQ(metricSample(gw.get("/metrics").body, R"(parvalink_chain_height{coin="BTC"})"), 900000);
  }
}

TEST(MetricsStartUp, ConfigurationLineShowsTheListenerAndBadSettingsRefuseToStart) {
  FakeDaemon daemon;
  MeteredGateway gw(daemon.port(), 7);
  ASSERT_TRUE(gw.gw->running());
  EXPECT_TRUE(gw.gw->waitForOutput(
      " Metrics:{BindAddr:127.0.0.1:" + std::to_string(gw.metricsPort) + " ReadyMaxAgeSeconds:7}}\n", 5s))
      << gw.gw->stdoutText();

  const std::pair<std::string, std::string> refused[] = {
      {"[metrics]\nBindAddr = \"127.0.0.1:1\"\nReadyMaxAgeSeconds = -1\n",
       "ReadyMaxAgeSeconds in [metrics] must be from 0 to 315360000, not -1"},
      {"[metrics]\nBindAddr = \"127.0.0.1\"\n", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(gw.metricsPort) + "\"\n", "Address already in use"},
  };
  for (const auto& [toml, complaint] : refused) {
    Gateway::Options o;
    o.extraToml = toml;
    o.waitReady = false;
    Gateway bad(o);
    EXPECT_EQ(bad.waitExit(10s), 1) << toml;
    EXPECT_NE(bad.stdoutText().find(complaint), std::string::npos) << bad.stdoutText();
  }
}

TEST(MetricsRules, AlertRulesAndScrapeConfigPassPromtool) {
  if (!onPath("promtool"))
    GTEST_SKIP() << "promtool is not installed (scripts/setup.sh installs the prometheus package)";
  auto [rulesStatus, rulesOut] = run("promtool check rules " + kSource + "/contrib/prometheus/alerts.yml");
  EXPECT_EQ(rulesStatus, 0) << rulesOut;
  auto [configStatus, configOut] = run("promtool check config " + kSource + "/contrib/prometheus/prometheus.yml");
  EXPECT_EQ(configStatus, 0) << configOut;
}

// A real Prometheus on loopback, started and stopped here by its pid.
class Prometheus {
 public:
  Prometheus(int targetPort) : port_(testsupport::freeLoopbackPort()) {
    std::ofstream(dir_ + "/prometheus.yml") << "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                               "  - job_name: parvalink\n    static_configs:\n"
                                               "      - targets: ['127.0.0.1:"
                                            << targetPort << "']\n";
    const std::string config = "--config.file=" + dir_ + "/prometheus.yml";
    const std::string storage = "--storage.tsdb.path=" + dir_ + "/data";
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    const std::string log = dir_ + "/prometheus.log";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const char* argv[] = {"/usr/bin/prometheus", config.c_str(), storage.c_str(), listen.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &files, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Prometheus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  bool started() const { return pid_ > 0; }
  HttpReply query(const std::string& expr) const {
    return testsupport::httpRequest("127.0.0.1", port_, "GET", "/api/v1/query?query=" + expr, "");
  }
  std::string log() const {
    std::ifstream in(dir_ + "/prometheus.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testsupport::TempDir tmp_{"parvalink-prometheus"};
  std::string dir_ = tmp_.string();
  int port_;
  pid_t pid_ = -1;
};

TEST_F(Metrics, RealPrometheusScrapesTheRequestCounter) {
  if (access("/usr/bin/prometheus", X_OK) != 0)
    GTEST_SKIP() << "/usr/bin/prometheus is not installed (scripts/setup.sh installs the prometheus package)";
  for (int i = 0; i < 2; ++i) gw_->gw->signedPost(kHeight, kLite);
  Prometheus prometheus(gw_->metricsPort);
  ASSERT_TRUE(prometheus.started());
  // Polled until the first scrape is in (at most a minute): a query that finds the series.
  const std::string expr = "parvalink_requests_total%7Bpath%3D%22%2Fparvalink%2Fblockchain%2Fheight%22%7D";
  HttpReply r;
  for (int i = 0; i < 600; ++i) {
    r = prometheus.query(expr);
    if (r.status == 200 && r.body.find("\"__name__\":\"parvalink_requests_total\"") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(r.body.find("\"__name__\":\"parvalink_requests_total\""), std::string::npos) << r.body << prometheus.log();
  EXPECT_NE(r.body.find("\"coin\":\"LTC\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(",\"2\"]"), std::string::npos) << "two requests counted: " << r.body;
}

}  // namespace
