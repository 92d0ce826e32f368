// TLS on the listener end to end: the real binary with certificates made at test time, spoken to
// by curl, openssl s_client, the tests' own TLS client and parvalink-cli.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/routes.h"
#include "support/test_pki.h"
#include "support/tls_client.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;
using testsupport::readFile;
using testsupport::testPki;
using testsupport::TlsClient;

using testsupport::kHeight;

// The status stays -1 when the command could not be started or was ended by a signal, so neither
// can pass for an exit status of 0.
struct CommandRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs `command` through the shell; its exit status and what it printed.
CommandRun shell(const std::string& command) {
  CommandRun r;
  // Error output is merged because the tests look for alerts and curl's -v notes, which go there.
  // The empty input lets s_client end after its handshake instead of waiting for something to
  // send.
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  // Called only once the output is read to its end, so the command is not cut off while writing.
  // pclose gives a wait status, from which the exit code has to be extracted.
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The common start for the TLS tests: each gets its own copy and adds its settings before building
// the gateway.
Gateway::Options tlsOptions() {
  Gateway::Options o;
  o.tls = true;
  return o;
}

// Asking for Connection: close lets a reader take everything up to the end of the stream as the
// reply. The length is computed from the body, so "{}" is sent with Content-Length: 2.
std::string rawRequest(const std::string& body) {
  return "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A connection that has said nothing yet, with a receive limit so that a test never hangs on it.
int silentConnection(int port) {
  int fd = testsupport::connectTo("127.0.0.1", port);
  // Twenty seconds. When they pass, recv fails with an error other than ECONNRESET, which
  // closedByGateway reports as not closed.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// True when the gateway closed `fd` (rather than the receive limit passing).
bool closedByGateway(int fd) {
  char c;
  // Zero is an orderly close; a reset can take its place when the gateway closes with bytes from
  // the client still unread. If a byte arrives the result is false, so this suits only connections
  // on which the gateway sends nothing before closing.
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(TlsListener, CurlAndOpensslSpeakTls13And12AndAreRefused11) {
  Gateway gw(tlsOptions());
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string ca = testPki().caCert, port = std::to_string(gw.port());
  const std::string url = "https://127.0.0.1:" + port + kHeight;
  // By default s_client reports a failed verification and carries on. With -verify_return_error it
  // ends the handshake instead, and -verify_ip makes the address part of what is verified.
  const std::string sClient =
      "openssl s_client -connect 127.0.0.1:" + port + " -CAfile " + ca + " -verify_return_error -verify_ip 127.0.0.1";
  // An old protocol must be refused by the gateway, not by the client's own defaults: the client
  // is let offer it (security level 0) so that the refusal is the gateway's alert.
  const std::string offerOld = " -cipher DEFAULT:@SECLEVEL=0";
  // The body "{}" carries no signature, so this refusal is the right answer. It shows that the
  // request got through the handshake and the HTTP layer, without needing a coin or a daemon.
  const std::string unsignedReply = R"({"errcode":3,"msg":"无权限"})";
  struct Case {
    std::string name, command;
    // `accepted` is whether the command exits with 0; `shows` must be in its output in either
    // case, so a refusal also has to be the expected one.
    bool accepted;
    std::string shows;
  } cases[] = {
      {"curl TLS 1.3", "curl -sS --cacert " + ca + " --tlsv1.3 -d '{}' " + url, true, unsignedReply},
      {"curl TLS 1.2", "curl -sS --cacert " + ca + " --tlsv1.2 --tls-max 1.2 -d '{}' " + url, true, unsignedReply},
      {"curl by host name", "curl -sS --cacert " + ca + " -d '{}' https://localhost:" + port + kHeight, true,
       unsignedReply},
      {"s_client TLS 1.3", sClient + " -tls1_3", true, "New, TLSv1.3"},
      {"s_client TLS 1.2", sClient + " -tls1_2", true, "New, TLSv1.2"},
      {"s_client TLS 1.1", sClient + " -tls1_1" + offerOld, false, "alert protocol version"},
      {"curl TLS 1.1",
       "curl -sS --cacert " + ca + " --tlsv1.1 --tls-max 1.1 --ciphers DEFAULT:@SECLEVEL=0 -d '{}' " + url, false,
       "alert protocol version"},
  };
  for (const Case& c : cases) {
    CommandRun r = shell(c.command);
    EXPECT_EQ(r.status == 0, c.accepted) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.name << ": " << r.output;
    // Only s_client prints this line. For curl, exit status 0 already means that the certificate
    // was verified against the CA given to it.
    if (c.accepted && c.name.starts_with("s_client")) {
      EXPECT_NE(r.output.find("Verify return code: 0 (ok)"), std::string::npos) << r.output;
    }
  }
  // Kept alive over TLS: curl sends both requests on one connection.
  CommandRun twice = shell("curl -sS -v --cacert " + ca + " -d '{}' " + url + " " + url);
  EXPECT_EQ(twice.status, 0) << twice.output;
  EXPECT_NE(twice.output.find("Re-using existing connection"), std::string::npos) << twice.output;
  // Both replies are the same text in one output, so the second search starts one character after
  // the first match; otherwise it would find the first reply again.
  const size_t firstReply = twice.output.find(unsignedReply);
  ASSERT_NE(firstReply, std::string::npos) << twice.output;
  EXPECT_NE(twice.output.find(unsignedReply, firstReply + 1), std::string::npos) << twice.output;
  EXPECT_TRUE(gw.running());
}

// The listener's replies over TLS are the plain listener's, byte for byte, for every kind of
// request it answers itself or hands on: its checks run the same over either stream.
TEST(TlsListener, RepliesAreThePlainListenersByteForByte) {
  Gateway::Options plainOptions;
  plainOptions.tls = false;
  Gateway plain(plainOptions);
  Gateway tls(tlsOptions());
  ASSERT_TRUE(plain.running() && tls.running());
  const std::string ts = "1700000000";
  // The signature covers the path, the timestamp and the secret. Both gateways keep the default
  // secret, so the same bytes are validly signed for either, and the reply then turns on LTC not
  // being configured.
  const std::string signedBody = R"({"timestamp":")" + ts + R"(","signature":")" +
                                 testsupport::signature(kHeight, ts, Gateway::Options().secret) +
                                 R"(","cointype":"LTC"})";
  struct Case {
    // Raw bytes, sent alike to both gateways. The last case puts two requests in one write, the
    // second asking for the close, so both replies are compared as one string.
    std::string name, request;
  } cases[] = {
      {"unsigned", rawRequest("{}")},
      {"signed, coin not served", rawRequest(signedBody)},
      {"redirected",
       "POST /parvalink//blockchain/./height?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n"},
      {"ambiguous framing",
       "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"malformed header", "POST " + kHeight + " HTTP/1.1\r\nHost x\r\n\r\n"},
      {"body too large", "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: 17000000\r\n\r\n"},
      {"chunked body",
       "POST " + kHeight +
           " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"100-continue",
       "POST " + kHeight +
           " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"},
      {"two kept alive", "POST " + kHeight + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}" + rawRequest("{}")},
  };
  for (const Case& c : cases) {
    int plainFd = testsupport::connectTo("127.0.0.1", plain.port());
    std::string expected;
    ::send(plainFd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Reads until the gateway closes, which ends the reply. Cases without Connection: close, such
    // as the malformed header and the oversized body, therefore depend on the gateway closing by
    // itself after its refusal.
    for (ssize_t n; (n = ::recv(plainFd, buf, sizeof buf, 0)) > 0;) expected.append(buf, static_cast<size_t>(n));
    ::close(plainFd);
    // Two empty answers would compare equal and prove nothing, so the plain side must have said
    // something.
    ASSERT_FALSE(expected.empty()) << c.name;

    int tlsFd = testsupport::connectTo("127.0.0.1", tls.port());
    auto got = testsupport::tlsExchange(tlsFd, c.request, tls.tlsClient());
    ::close(tlsFd);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, expected) << c.name;
  }
  // Plain HTTP to the TLS listener gets no HTTP answer, and the listener goes on.
  auto spokenPlain = testsupport::httpRequest("127.0.0.1", tls.port(), "POST", kHeight, "{}");
  EXPECT_EQ(spokenPlain.status, 0) << spokenPlain.body;
  EXPECT_EQ(tls.post(kHeight, "{}").body, R"({"errcode":3,"msg":"无权限"})");
}

// Two clients stall at different points, one before its first byte and one inside its first
// message. Both must be closed, and a proper client must still be served afterwards.
TEST(TlsListener, AClientThatNeverHandshakesIsClosedAtTheReadLimit) {
  Gateway::Options o = tlsOptions();
  // 300 ms is far below the 20 s receive limit of the test's sockets, so a close seen there is the
  // gateway's doing and not the client giving up.
  o.env["PARVALINK_TEST_IO_LIMIT_MS"] = "300";
  Gateway gw(o);
  int silent = silentConnection(gw.port());
  EXPECT_TRUE(closedByGateway(silent));
  ::close(silent);
  // Half a handshake holds no more than nothing at all.
  int half = silentConnection(gw.port());
  // The length is taken with sizeof less one for the terminating null, which gives 6 bytes. One of
  // the bytes is itself zero, so strlen would stop at 4.
  const char helloStart[] = "\x16\x03\x01\x02\x00\x01";
  ::send(half, helloStart, sizeof helloStart - 1, MSG_NOSIGNAL);
  EXPECT_TRUE(closedByGateway(half));
  ::close(half);
  EXPECT_EQ(gw.post(kHeight, "{}").status, 200);
}

TEST(TlsListener, AtTheCapAConnectionInItsHandshakeMakesRoomLikeAnIdleOne) {
  Gateway::Options o = tlsOptions();
  o.extraToml = "[limits]\nMaxConnections = 2\n";
  Gateway gw(o);
  // Together they fill the cap of 2, so from here on any further client can be admitted only if a
  // connection is closed for it.
  int first = silentConnection(gw.port()), second = silentConnection(gw.port());
  // A connection counts for the cap from its acceptance but can be chosen to make room only once
  // its session has started on its io thread: a request accepted before the two silent ones got
  // that far finds nothing idle and is closed, as at a cap of busy connections. So the first
  // request may need another try; a gateway whose handshaking connections never made room would
  // refuse every one.
  testsupport::HttpReply admitted;
  // At most 50 tries with 20 ms between them, about a second of pauses in all. The loop ends at
  // the first 200.
  for (int attempt = 0; attempt < 50 && admitted.status != 200; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    admitted = gw.post(kHeight, "{}");
  }
  EXPECT_EQ(admitted.status, 200) << admitted.error;
  // More clients than the cap, one after another, are all answered: a connection still in its
  // handshake makes way for them.
  for (int i = 1; i < 10; ++i) {
    // Nine more after the one admitted above, five times the cap in total. One connection freed by
    // luck would not be enough if room were not made or given back each time.
    auto reply = gw.post(kHeight, "{}");
    EXPECT_EQ(reply.status, 200) << i << ": " << reply.error;
  }
  // A closed connection polls as readable, since recv would return at once. The gateway sends
  // these two nothing, so readable means closed here. Which of them had to give way is left open;
  // one is enough.
  pollfd both[] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  ASSERT_GT(::poll(both, 2, 20000), 0);
  EXPECT_TRUE((both[0].revents & POLLIN) || (both[1].revents & POLLIN));
  ::close(first);
  ::close(second);
}

// A TLS gateway with its metrics listener, handshakes bounded by `httpServerLines`.
struct MeteredTlsGateway {
  // Chosen before the gateway exists because it has to be written into the configuration. As a
  // member initializer it is set by the time the constructor's body uses it.
  int metricsPort = testsupport::freeLoopbackPort();
  std::unique_ptr<Gateway> gw;
  explicit MeteredTlsGateway(const std::string& httpServerLines) {
    Gateway::Options o = tlsOptions();
    // An empty string adds no setting, which leaves the handshake limits at the gateway's
    // defaults.
    o.httpserverToml = httpServerLines;
    o.extraToml = "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n";
    gw = std::make_unique<Gateway>(o);
  }
  std::string metrics() const { return testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body; }
  double failures(const std::string& reason) const {
    // A sample missing from the page gives -1, not 0, so a test that expects 0 also proves that
    // the counter is exposed.
    return testsupport::metricSample(metrics(), "parvalink_tls_handshake_failures_total{reason=\"" + reason + "\"}")
        .value_or(-1);
  }
  // Polls a sample until it is `count` (at most 20 s); whether it came to it.
  bool sampleReaches(const std::string& sample, double count) const {
    // 400 rounds of 50 ms make the 20 s. Each round fetches the page anew, and a sample that is
    // absent equals no number, so it only lets the polling go on.
    for (int i = 0; i < 400; ++i) {
      if (testsupport::metricSample(metrics(), sample) == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Also used to put steps in order: once the gauge shows a silent connection, the gateway has
  // taken it and the next may be opened.
  bool handshakesInProgressReach(double count) const {
    return sampleReaches("parvalink_tls_handshakes_in_progress", count);
  }
  // A client closed at a limit or a cap sees its close a moment before the failure is counted.
  bool failuresReach(const std::string& reason, double count) const {
    return sampleReaches("parvalink_tls_handshake_failures_total{reason=\"" + reason + "\"}", count);
  }
};

// The local "address:port" of a connected socket: how the gateway names the peer.
std::string localAddress(int fd) {
  // The client's own end of the connection is the gateway's peer, and on loopback the port is the
  // same seen from both sides. The port differs from run to run, so it must be asked for while the
  // socket is open.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// The service log's handshake failure lines, in order.
std::vector<std::string> failureLines(const Gateway& gw) {
  std::vector<std::string> lines;
  // The text holds everything since the start, so a later call returns the earlier lines again
  // with any new ones after them.
  std::istringstream out(gw.stdoutText());
  for (std::string line; std::getline(out, line);)
    if (line.find("tls handshake failed from ") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(TlsHandshakes, AStalledHandshakeIsClosedAtItsOwnLimitCountedAndLogged) {
  // One second, so the close comes long before any other limit in play and the failure can only be
  // put down to the handshake's own.
  MeteredTlsGateway m("TlsHandshakeSeconds = 1\n");
  ASSERT_TRUE(m.gw->running()) << m.gw->stdoutText();
  EXPECT_NE(m.gw->stdoutText().find(" ClientCaFile: HandshakeSeconds:1 MaxHandshakes:0}}\n"), std::string::npos)
      << m.gw->stdoutText();
  // The value before anything has failed. It must be 0 and not the -1 of a missing sample.
  EXPECT_EQ(m.failures("timeout"), 0) << "every reason is shown from the start:\n" << m.metrics();
  // Well within the 120 s read limit and the 20 s the client waits: closed at the handshake's.
  int silent = silentConnection(m.gw->port());
  // Taken before the close, since the log line is expected to name exactly this address and port.
  const std::string peer = localAddress(silent);
  EXPECT_TRUE(closedByGateway(silent));
  ::close(silent);
  EXPECT_TRUE(m.failuresReach("timeout", 1)) << m.metrics();
  const std::vector<std::string> lines = failureLines(*m.gw);
  // Exactly one line for one failure; its "0 more" says that nothing was held back before it.
  ASSERT_EQ(lines.size(), 1u) << m.gw->stdoutText();
  EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find("tls handshake failed from " + peer + ": timeout; 0 more not logged since the last such line"),
      std::string::npos)
      << lines[0];
  // A client that finishes its handshake in time is served as ever, and counts as no failure.
  EXPECT_EQ(m.gw->post(kHeight, "{}").status, 200);
  // The gauge has to come back to 0 after one handshake that timed out and one that finished; a
  // connection counted in but never out would keep it above.
  EXPECT_TRUE(m.handshakesInProgressReach(0));
  EXPECT_EQ(m.failures("timeout"), 1);
  EXPECT_EQ(m.failures("peer_closed"), 0);
}

// With a cap of 2, the third stalled client pushes out the first and the real client pushes out
// the second. The third, the newest, must be left alone.
TEST(TlsHandshakes, AtTheCapTheLongestWaitingIsClosedAndARealClientIsServed) {
  MeteredTlsGateway m("TlsMaxHandshakes = 2\n");
  ASSERT_TRUE(m.gw->running()) << m.gw->stdoutText();
  // Each stalled client is the gateway's before the next comes, so that their order is known.
  int first = silentConnection(m.gw->port());
  ASSERT_TRUE(m.handshakesInProgressReach(1));
  int second = silentConnection(m.gw->port());
  ASSERT_TRUE(m.handshakesInProgressReach(2));
  // The cap is already full here, so this one gets in only at the cost of the first. The gauge
  // then returns to 2: the second and the third.
  int third = silentConnection(m.gw->port());
  EXPECT_TRUE(closedByGateway(first));
  ASSERT_TRUE(m.handshakesInProgressReach(2));
  // A real client at the cap closes the second and is served.
  auto reply = m.gw->post(kHeight, "{}");
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_TRUE(closedByGateway(second));
  // A poll with no waiting time: 0 means that there is neither data nor a close to read. It comes
  // after the second's close was seen, so the gateway has already made its choice.
  pollfd stillOpen{third, POLLIN, 0};
  EXPECT_EQ(::poll(&stillOpen, 1, 0), 0) << "the newest stalled client is not closed";
  // Two evictions, the first and the second. None may be counted as a timeout, as the reason must
  // tell the two apart.
  EXPECT_TRUE(m.failuresReach("evicted", 2)) << m.metrics();
  EXPECT_EQ(m.failures("timeout"), 0);
  for (int fd : {first, second, third}) ::close(fd);
}

TEST(TlsHandshakes, FailuresAreLoggedAtMostOnceASecondSayingHowManyWentUnlogged) {
  MeteredTlsGateway m("");
  ASSERT_TRUE(m.gw->running()) << m.gw->stdoutText();
  // Plain HTTP to the TLS listener: a handshake the TLS library refuses.
  std::string firstPeer;
  // Makes one failed handshake and returns only after the gateway has closed it, so failures come
  // one at a time. The first peer is remembered because the first failure is the one sure to be
  // logged; those soon after it may only be counted.
  auto refused = [&] {
    int fd = silentConnection(m.gw->port());
    if (firstPeer.empty()) firstPeer = localAddress(fd);
    const std::string request = rawRequest("{}");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closedByGateway(fd));
    ::close(fd);
  };
  const auto began = std::chrono::steady_clock::now();
  constexpr int kBurst = 20;
  for (int i = 0; i < kBurst; ++i) refused();
  const auto burstTook = std::chrono::steady_clock::now() - began;
  // Read once and not polled for, unlike the timeout and evicted counts: a refusal by the TLS
  // library is expected to be counted by the time the client sees the close.
  EXPECT_EQ(m.failures("protocol_error"), kBurst) << m.metrics();
  std::vector<std::string> lines = failureLines(*m.gw);
  ASSERT_FALSE(lines.empty()) << m.gw->stdoutText();
  // The seconds are rounded down and one is added for the line at the start: a burst of 0.4 s
  // allows 1 line, one of 2.5 s allows 3, at 0, 1 and 2 s.
  EXPECT_LE(lines.size(), static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(burstTook).count() + 1));
  EXPECT_NE(lines[0].find("tls handshake failed from " + firstPeer + ": protocol_error ("), std::string::npos)
      << lines[0];
  // One more failure now and then until a line comes: it accounts for every failure not logged.
  int made = kBurst;
  // Each round makes one failure and `made` counts it, until a new line appears. The bound of 100
  // rounds, 100 ms or more each, ends the loop after some 10 s at the earliest if none does.
  for (size_t before = lines.size(); lines.size() == before && made < kBurst + 100; ++made) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    refused();
    lines = failureLines(*m.gw);
  }
  int accounted = 0;
  for (const std::string& line : lines) {
    const size_t at = line.find("; ");
    ASSERT_NE(at, std::string::npos) << line;
    // A line stands for its own failure and for the number after the semicolon. Say the burst of
    // 20 logs one line with 0 more, and the tenth failure after it logs the next: that line says
    // 19 + 9 = 28 more, and 1 + 29 = 30 is what was made.
    accounted += 1 + std::stoi(line.substr(at + 2));
  }
  EXPECT_EQ(accounted, made) << m.gw->stdoutText();
  // The counter misses none of them either: the limit of one line a second applies to the log
  // alone.
  EXPECT_EQ(m.failures("protocol_error"), made);

  const char* promtool = "promtool";
  // The tool is optional: where the shell does not find it, this last step is passed over and the
  // test can still succeed.
  if (shell(std::string("command -v ") + promtool).status == 0) {
    const std::string file = m.gw->dir() + "/metrics.txt";
    std::ofstream(file) << m.metrics();
    CommandRun check = shell(std::string(promtool) + " check metrics < " + file);
    EXPECT_EQ(check.status, 0) << check.output;
  }
}

// An unfinished handshake must not hold up the stop: the gateway closes it on the signal, with the
// client still silent, and then exits.
TEST(TlsListener, TheOrderlyStopClosesAConnectionInItsHandshake) {
  Gateway gw(tlsOptions());
  int silent = silentConnection(gw.port());
  EXPECT_EQ(gw.post(kHeight, "{}").status, 200);  // the silent one is surely the gateway's by now
  gw.kill(SIGTERM);
  EXPECT_TRUE(closedByGateway(silent));
  ::close(silent);
  // Status 0 marks an orderly end, and it must come within 20 s although one client never said a
  // word.
  EXPECT_EQ(gw.waitExit(std::chrono::seconds(20)), 0);
}

// Each case starts the gateway with one mistake in its TLS settings. The start must end with
// status 1 and a message naming the setting and, where a file is at fault, its path, while nothing
// of the key is printed.
TEST(TlsStartUp, FilesThatDoNotMakeAContextEndTheStartNamingTheFile) {
  const testsupport::TestPki& pki = testPki();
  const std::string encryptedKey = pki.dir + "/encrypted.key";
  // Made from the valid server key, so the need for a passphrase is the only thing wrong with it.
  // The passphrase is given to openssl alone, never to the gateway.
  ASSERT_EQ(shell("openssl pkey -in " + pki.serverKey + " -aes256 -passout pass:secret -out " + encryptedKey).status,
            0);
  // An empty argument leaves its line out, which is how the cases with one setting alone are made.
  // Every line ends in a newline, so a case can append a further setting to the result.
  auto keys = [](const std::string& cert, const std::string& key, const std::string& ca = "") {
    std::string lines;
    if (!cert.empty()) lines += "TlsCertFile = \"" + cert + "\"\n";
    if (!key.empty()) lines += "TlsKeyFile = \"" + key + "\"\n";
    if (!ca.empty()) lines += "TlsClientCaFile = \"" + ca + "\"\n";
    return lines;
  };
  struct Case {
    // `message` is looked for with a newline after it, so the printed line must end there; only
    // what precedes it on the line is left open.
    std::string name, lines, message;
  } cases[] = {
      {"key of no certificate here", keys(pki.serverCert, pki.otherKey),
       "TlsKeyFile in [httpserver]: the key in " + pki.otherKey + " does not match the certificate in " +
           pki.serverCert},
      {"another certificate's key", keys(pki.serverCert, pki.clientKey),
       "TlsKeyFile in [httpserver]: the key in " + pki.clientKey + " does not match the certificate in " +
           pki.serverCert},
      {"certificate missing", keys("/nonexistent/cert.pem", pki.serverKey),
       "TlsCertFile in [httpserver]: cannot read /nonexistent/cert.pem: No such file or directory"},
      {"key missing", keys(pki.serverCert, "/nonexistent/key.pem"),
       "TlsKeyFile in [httpserver]: cannot read /nonexistent/key.pem: No such file or directory"},
      {"a directory as the key", keys(pki.serverCert, pki.dir),
       "TlsKeyFile in [httpserver]: cannot read " + pki.dir + ": Is a directory"},
      {"a key as the certificate", keys(pki.serverKey, pki.serverKey),
       "TlsCertFile in [httpserver]: " + pki.serverKey + " holds no PEM certificate"},
      {"a certificate as the key", keys(pki.serverCert, pki.serverCert),
       "TlsKeyFile in [httpserver]: " + pki.serverCert +
           " holds no PEM private key that can be read without a passphrase"},
      {"an encrypted key", keys(pki.serverCert, encryptedKey),
       "TlsKeyFile in [httpserver]: " + encryptedKey +
           " holds no PEM private key that can be read without a passphrase"},
      {"client CA missing", keys(pki.serverCert, pki.serverKey, "/nonexistent/ca.pem"),
       "TlsClientCaFile in [httpserver]: cannot read /nonexistent/ca.pem: No such file or directory"},
      {"client CA not a certificate", keys(pki.serverCert, pki.serverKey, pki.clientKey),
       "TlsClientCaFile in [httpserver]: " + pki.clientKey + " holds no PEM certificate"},
      {"certificate alone", keys(pki.serverCert, ""),
       "TlsCertFile in [httpserver] is set without TlsKeyFile: TLS needs both"},
      {"key alone", keys("", pki.serverKey), "TlsKeyFile in [httpserver] is set without TlsCertFile: TLS needs both"},
      {"client CA alone", keys("", "", pki.caCert),
       "TlsClientCaFile in [httpserver] is set without TlsCertFile and TlsKeyFile: client certificates need TLS"},
      {"handshake limit above the read limit", keys(pki.serverCert, pki.serverKey) + "TlsHandshakeSeconds = 121\n",
       "TlsHandshakeSeconds in [httpserver] must be from 0 to 120, not 121"},
      {"negative handshake limit", keys(pki.serverCert, pki.serverKey) + "TlsHandshakeSeconds = -1\n",
       "TlsHandshakeSeconds in [httpserver] must be from 0 to 120, not -1"},
      {"negative handshake cap", keys(pki.serverCert, pki.serverKey) + "TlsMaxHandshakes = -1\n",
       "TlsMaxHandshakes in [httpserver] must be from 0 to 1048576, not -1"},
      {"handshake cap beyond any descriptor count",
       keys(pki.serverCert, pki.serverKey) + "TlsMaxHandshakes = 9223372036854775807\n",
       "TlsMaxHandshakes in [httpserver] must be from 0 to 1048576, not 9223372036854775807"},
  };
  const std::string keyText = readFile(pki.serverKey);
  // The first 40 characters after the PEM header line. Searching for the header alone would miss a
  // leak of the key's contents without it.
  const std::string keyBody = keyText.substr(keyText.find('\n') + 1, 40);
  for (const Case& c : cases) {
    Gateway::Options o;
    o.tls = false;
    // These gateways are meant to fail, so the constructor must not wait for them to become ready;
    // the test waits for their exit instead.
    o.waitReady = false;
    // The case's lines go last, directly under the [httpserver] settings, so they belong to that
    // table.
    o.mainToml = "[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"0123456789abcdef\"\n" + c.lines;
    Gateway gw(o);
    EXPECT_EQ(gw.waitExit(std::chrono::seconds(20)), 1) << c.name;
    std::string out = gw.stdoutText();
    EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find(keyBody), std::string::npos) << c.name << ": " << out;
  }
}

TEST(TlsStartUp, TheConfigurationLineNamesTheFilesAndNothingOfThem) {
  Gateway gw(tlsOptions());
  ASSERT_TRUE(gw.running());
  const testsupport::TestPki& pki = testPki();
  std::string out = gw.stdoutText();
  // Paths are shown in full while the secret appears as asterisks. ClientCaFile is present but
  // empty, because no client CA is set in these options.
  EXPECT_NE(out.find(" SignSecret:******} CoinType:{Type:[]} Tls:{CertFile:" + pki.serverCert +
                     " KeyFile:" + pki.serverKey + " ClientCaFile:}}\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos) << out;
}

TEST(MutualTls, OnlyAClientWithACertificateFromTheCaIsServed) {
  Gateway::Options o = tlsOptions();
  // From here on the server's certificate alone is not enough: the client has to present one as
  // well.
  o.clientCertificates = true;
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const testsupport::TestPki& pki = testPki();
  struct Case {
    std::string name, cert, key;
    // 0 sets no upper bound, so the two sides settle on TLS 1.3; TLS1_2_VERSION holds the client
    // to 1.2. Both are tried because a missing certificate comes to light at different points in
    // the two protocols.
    int maxVersion;
    bool served;
  } cases[] = {
      {"the CA's client, TLS 1.3", pki.clientCert, pki.clientKey, 0, true},
      {"the CA's client, TLS 1.2", pki.clientCert, pki.clientKey, TLS1_2_VERSION, true},
      {"no certificate, TLS 1.3", "", "", 0, false},
      {"no certificate, TLS 1.2", "", "", TLS1_2_VERSION, false},
      {"a certificate of no CA here", pki.strangerCert, pki.strangerKey, 0, false},
  };
  for (const Case& c : cases) {
    TlsClient client{.caFile = pki.caCert, .certFile = c.cert, .keyFile = c.key, .maxVersion = c.maxVersion};
    int fd = testsupport::connectTo("127.0.0.1", gw.port());
    // A whole exchange and not just a handshake: in TLS 1.3 the client can finish its side before
    // the server has judged its certificate, so a refusal may show only when the reply is read.
    auto got = testsupport::tlsExchange(fd, rawRequest("{}"), client);
    ::close(fd);
    // An error from the exchange and a reply other than 200 both count as not served. The
    // gateway's answer to an unsigned request has status 200, so no signature is needed.
    EXPECT_EQ(got && got->starts_with("HTTP/1.1 200 OK"), c.served) << c.name << ": " << (got ? *got : got.error());
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(gw.port()) + kHeight;
  CommandRun withCert = shell("curl -sS --cacert " + pki.caCert + " --cert " + pki.clientCert + " --key " +
                              pki.clientKey + " -d '{}' " + url);
  EXPECT_EQ(withCert.status, 0) << withCert.output;
  EXPECT_EQ(withCert.output, R"({"errcode":3,"msg":"无权限"})");
  CommandRun without = shell("curl -sS --cacert " + pki.caCert + " -d '{}' " + url);
  // Only the exit status is checked, not curl's wording of the failure.
  EXPECT_NE(without.status, 0) << without.output;
}

TEST(TlsReload, SighupServesANewCertificateAndKeepsOpenConnections) {
  const testsupport::TestPki& pki = testPki();
  Gateway::Options o = tlsOptions();
  // Copies in the gateway's own directory, which the test can replace without touching the
  // certificates the other tests share. The settings name them by relative path, and the log lines
  // below repeat those paths as given.
  o.files["tls/cert.pem"] = readFile(pki.serverCert);
  o.files["tls/key.pem"] = readFile(pki.serverKey);
  o.tlsCertFile = "tls/cert.pem";
  o.tlsKeyFile = "tls/key.pem";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string tlsDir = gw.dir() + "/tls";
  // Returns the socket with its TLS session, or with a null session when the handshake failed, so
  // callers check it before use. The socket is the test's to close, which it does at the end.
  auto connect = [&] {
    int fd = testsupport::connectTo("127.0.0.1", gw.port());
    auto c = testsupport::TlsConnection::open(fd, gw.tlsClient());
    EXPECT_TRUE(c) << c.error();
    return std::pair(fd, c ? std::move(*c) : nullptr);
  };
  auto [openedFd, opened] = connect();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->peerSubject(), "/CN=localhost");

  // Written under other names and then renamed over the files in use, so neither is ever seen half
  // written. Between the two renames key and certificate do not match, which is why the signal is
  // sent only after both.
  testsupport::issueServerCertificate(tlsDir, "renewed", "renewed");
  fs::rename(tlsDir + "/renewed.key", tlsDir + "/key.pem");
  fs::rename(tlsDir + "/renewed.pem", tlsDir + "/cert.pem");
  gw.kill(SIGHUP);
  // A signal returns before it has been acted on. Without waiting for this line, the next
  // connection could still be given the old certificate.
  ASSERT_TRUE(gw.waitForOutput("tls reloaded on SIGHUP: new connections use tls/cert.pem", std::chrono::seconds(20)))
      << gw.stdoutText();
  auto [renewedFd, renewed] = connect();
  ASSERT_TRUE(renewed);
  // The subject tells the two certificates apart: "localhost" before the reload, "renewed" after
  // it.
  EXPECT_EQ(renewed->peerSubject(), "/CN=renewed");
  auto renewedReply = renewed->exchange(rawRequest("{}"));
  EXPECT_TRUE(renewedReply && renewedReply->starts_with("HTTP/1.1 200 OK"));
  // The connection made before the reload is still served, under its old certificate.
  auto openedReply = opened->exchange(rawRequest("{}"));
  EXPECT_TRUE(openedReply && openedReply->starts_with("HTTP/1.1 200 OK"))
      << (openedReply ? *openedReply : openedReply.error());

  // A key that no longer matches: the reload is refused, the renewed certificate goes on serving.
  fs::copy_file(pki.otherKey, tlsDir + "/key.pem", fs::copy_options::overwrite_existing);
  // The certificate file is left as it was and only the key is wrong, so a reload that took over
  // the files without comparing them would break the new connections below.
  gw.kill(SIGHUP);
  ASSERT_TRUE(
      gw.waitForOutput("tls reload on SIGHUP failed, the certificate in use stays: TlsKeyFile in [httpserver]: "
                       "the key in tls/key.pem does not match the certificate in tls/cert.pem",
                       std::chrono::seconds(20)))
      << gw.stdoutText();
  auto [laterFd, later] = connect();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->peerSubject(), "/CN=renewed");
  EXPECT_TRUE(gw.running());
  for (int fd : {openedFd, renewedFd, laterFd}) ::close(fd);
}

// parvalink-cli speaks https: the gateway's certificate verified against --cacert or the
// system's CAs, and for the URL's host.
TEST(CliOverHttps, VerifiesTheGatewaysCertificateAndHostName) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42"));
  Gateway::Options o = tlsOptions();
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemon.port());
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  // A certificate that chains (to itself) but names neither 127.0.0.1 nor localhost.
  const testsupport::TestPki& pki = testPki();
  Gateway::Options strangerOptions = tlsOptions();
  // The case that uses this gateway passes this same certificate as --cacert. The chain then
  // verifies, which leaves the address as the only thing that can fail.
  strangerOptions.tlsCertFile = pki.strangerCert;
  strangerOptions.tlsKeyFile = pki.strangerKey;
  Gateway stranger(strangerOptions);
  ASSERT_TRUE(stranger.running()) << stranger.stdoutText();

  // The secret goes in through the environment, set in front of the command for that one run, and
  // so is not among the program's arguments.
  const std::string cli = std::string("PARVALINK_SECRET=") + Gateway::Options().secret + " " + PARVALINK_CLI_BINARY;
  const std::string port = std::to_string(gw.port());
  struct Case {
    std::string name, args;
    // The cases fix what the codes mean: 0 for an answer, 3 when the gateway's certificate is not
    // accepted or a file cannot be read, 2 when the options do not fit together.
    int status;
    std::string shows;
  } cases[] = {
      {"by address with --cacert", "--url https://127.0.0.1:" + port + " --cacert " + pki.caCert, 0,
       R"({"errcode":0,"height":42})"},
      {"by host name with --cacert", "--url https://localhost:" + port + " --cacert=" + pki.caCert, 0,
       R"({"errcode":0,"height":42})"},
      {"the system's CAs do not know the test CA", "--url https://127.0.0.1:" + port, 3,
       "cannot reach https://127.0.0.1:" + port +
           ": TLS handshake: certificate verify failed: unable to get local issuer certificate"},
      {"a certificate for another host",
       "--url https://127.0.0.1:" + std::to_string(stranger.port()) + " --cacert " + pki.strangerCert, 3,
       "TLS handshake: certificate verify failed: IP address mismatch"},
      {"--cacert unreadable", "--url https://127.0.0.1:" + port + " --cacert /nonexistent/ca.pem", 3,
       "cannot read --cacert /nonexistent/ca.pem"},
      {"--cacert over http", "--url http://127.0.0.1:" + port + " --cacert " + pki.caCert, 2,
       "--cacert applies to https:// URLs only"},
  };
  for (const Case& c : cases) {
    CommandRun r = shell(cli + " --coin LTC " + c.args + " height");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.name << ": " << r.output;
  }
  // One call for each of the two cases that succeed. The other four end before a request gets
  // through, so a third call would mean that one was sent in spite of a failed check.
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 2u);
}

// parvalink-cli shows its certificate to a gateway that verifies clients: from --cert and --key or
// from PARVALINK_CERT and PARVALINK_KEY; without one, or with a certificate no configured CA
// issued, the handshake fails and nothing reaches the daemon.
TEST(CliOverHttps, ShowsItsCertificateToAGatewayThatVerifiesClients) {
  FakeDaemon daemon;
  daemon.on("getblockcount", Answer::result("42"));
  Gateway::Options o = tlsOptions();
  o.clientCertificates = true;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemon.port());
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const testsupport::TestPki& pki = testPki();

  // Only the assignment, with a space after it and no program yet: the environment case puts its
  // two further variables between this and the binary, which `args` begins with.
  const std::string cli = std::string("PARVALINK_SECRET=") + Gateway::Options().secret + " ";
  const std::string args = std::string(PARVALINK_CLI_BINARY) +
                           " height --coin LTC --url https://127.0.0.1:" + std::to_string(gw.port()) + " --cacert " +
                           pki.caCert;
  struct Case {
    std::string name, command;
    int status;
    std::string shows;
  } cases[] = {
      {"--cert and --key", cli + args + " --cert " + pki.clientCert + " --key=" + pki.clientKey, 0,
       R"({"errcode":0,"height":42})"},
      {"from the environment",
       cli + "PARVALINK_CERT=" + pki.clientCert + " PARVALINK_KEY=" + pki.clientKey + " " + args, 0,
       R"({"errcode":0,"height":42})"},
      {"no certificate", cli + args, 3,
       "alert certificate required (the gateway verifies clients: give --cert FILE --key FILE)"},
      {"a certificate of no CA here", cli + args + " --cert " + pki.strangerCert + " --key " + pki.strangerKey, 3,
       "cannot reach https://127.0.0.1:"},
      {"a key of another certificate", cli + args + " --cert " + pki.clientCert + " --key " + pki.otherKey, 3,
       "--key " + pki.otherKey + " holds no PEM private key (or not the one of --cert " + pki.clientCert + ")"},
      {"--cert unreadable", cli + args + " --cert /nonexistent/c.pem --key " + pki.clientKey, 3,
       "cannot read --cert /nonexistent/c.pem"},
  };
  for (const Case& c : cases) {
    CommandRun r = shell(c.command);
    // The gateway's refusal and the client's own failure to read its files both give 3, so the
    // text in `shows` is what tells these cases apart.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.name << ": " << r.output;
  }
  // Again only the two cases that present a certificate from the CA reach the daemon; the four
  // others leave no trace there.
  EXPECT_EQ(daemon.requestsFor("getblockcount").size(), 2u);
}

}  // namespace
