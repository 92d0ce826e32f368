// The events pull path through the binary against the fake daemon: the cursor over pages, the wait
// that ends as an event arrives or the gateway stops, the pruned cursor, the members' checks, both
// signature schemes with a key's scopes, the unknown-path answer without [events], and the
// client's events command.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "events/event_store.h"
#include "signing/request_mac.h"
#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/temp_dir.h"
#include "support/wallet_listing.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;
using testsupport::HttpReply;
using testsupport::mempoolListing;

const std::string kPull = "/parvalink/events";
const std::string kIllegal = R"({"errcode":6,"msg":"非法请求"})";

common::json::Value parsed(const std::string& json) {
  auto v = common::json::parseWhole(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : common::json::Value();
}

// The seqs of a page's events, and its cursor.
struct Page {
  std::string errcode;
  std::vector<uint64_t> seqs;
  uint64_t next = 0;
};

Page pageOf(const HttpReply& r) {
  Page p;
  auto v = parsed(r.body);
  if (const auto* code = v.find("errcode")) p.errcode = code->text();
  if (const auto* list = v.find("events"))
    for (const auto& e : list->items()) p.seqs.push_back(std::stoull(e.find("seq")->text()));
  if (const auto* next = v.find("next")) p.next = std::stoull(next->text());
  return p;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t s = from; s <= to; ++s) out.push_back(s);
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The client binary, its standard output in a file; ended by its pid.
struct CliProcess {
  pid_t pid = -1;
  std::string outPath, errPath;

  CliProcess(const std::vector<std::string>& args, const std::string& dir, const std::string& secret) {
    static int serial = 0;
    outPath = dir + "/cli-" + std::to_string(++serial) + ".out";
    errPath = outPath + ".err";
    const std::string env = "PARVALINK_SECRET=" + secret;
    std::vector<char*> argv{const_cast<char*>(PARVALINK_CLI_BINARY)}, envp{const_cast<char*>(env.c_str()), nullptr};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(PARVALINK_CLI_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~CliProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string out() const { return slurp(outPath); }
  std::string err() const { return slurp(errPath); }
  bool waitForLines(size_t n) const {
    for (int i = 0; i < 1000; ++i) {
      if (count(out(), "\n") >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

class EventsPull : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::answerAnIdleChain(daemon);
    daemon.on("listsinceblock", Answer::result(mempoolListing(0)));
  }
  // A gateway with LTC and BCC configured, `followed` followed (threshold 0); `extra` goes into
  // [events], `more` after it.
  void start(const std::string& extra = "", const std::string& more = "", const std::string& followed = R"(["LTC"])") {
    Gateway::Options o;
    o.types = R"(["LTC","BCC"])";
    testsupport::addCoinFile(o, "LTC", daemon.port());
    testsupport::addCoinFile(o, "BCC", daemon.port());
    o.extraToml = "[events]\nDbPath = \"" + dbPath() + "\"\nCoins = " + followed +
                  "\nConfirmations = [0]\n"
                  "PollMilliseconds = 50\n" +
                  extra + more;
    gw = std::make_unique<Gateway>(o);
    ASSERT_TRUE(gw->running()) << gw->stdoutText() << gw->stderrText();
  }
  std::string dbPath() const { return dir.string() + "/events"; }
  std::string cliUrl() const { return "--url=http://127.0.0.1:" + std::to_string(gw->port()); }
  HttpReply pull(const std::string& members, const std::string& coin = "LTC") const {
    return gw->signedPost(kPull, R"("cointype":")" + coin + "\"" + (members.empty() ? "" : "," + members));
  }
  // Asks until the page after 0 holds `n` events (each request waits for the next one).
  void waitForEvents(size_t n) {
    for (int i = 0; i < 50 && pageOf(pull(R"("after":0,"wait":1)")).seqs.size() < n; ++i) {
    }
    ASSERT_EQ(pageOf(pull(R"("after":0)")).seqs, range(1, n)) << gw->stdoutText();
  }
  // Waits until the gateway has admitted `n` requests for the events path.
  bool admitted(size_t n) const {
    for (int i = 0; i < 500; ++i) {
      if (count(gw->stdoutText(), "path:" + kPull) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  FakeDaemon daemon;
  testsupport::TempDir dir{"parvalink-pull"};
  std::unique_ptr<Gateway> gw;
};

TEST_F(EventsPull, TheCursorWalksThePagesOldestFirst) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(5)));
  start();
  waitForEvents(5);
  struct Case {
    std::string members;
    std::vector<uint64_t> seqs;
    uint64_t next;
  } cases[] = {
      {R"("after":0)", range(1, 5), 5},          {"", range(1, 5), 5},  // after 0 and limit 100 by default
      {R"("after":0,"limit":2)", {1, 2}, 2},     {R"("after":2,"limit":2)", {3, 4}, 4},
      {R"("after":4,"limit":2)", {5}, 5},        {R"("after":5,"limit":2)", {}, 5},
      {R"("after":9,"limit":1000)", {}, 9},  // ahead of the last seq: nothing yet, the cursor kept
      {R"("after":0,"wait":0)", range(1, 5), 5},
  };
  for (const Case& c : cases) {
    HttpReply r = pull(c.members);
    EXPECT_EQ(r.status, 200) << c.members;
    Page p = pageOf(r);
    EXPECT_EQ(p.errcode, "0") << c.members << " " << r.body;
    EXPECT_EQ(p.seqs, c.seqs) << c.members;
    EXPECT_EQ(p.next, c.next) << c.members;
  }
  // Each event is the stored one as it is: the webhook's body, member for member.
  HttpReply one = pull(R"("after":1,"limit":1)");
  EXPECT_TRUE(one.body.starts_with(R"({"errcode":0,"events":[{"id":"LTC-2","seq":2,"coin":"LTC","kind":"deposit",)"))
      << one.body;
  EXPECT_TRUE(one.body.ends_with(R"(}],"next":2})")) << one.body;
}

TEST_F(EventsPull, AWaitingRequestIsAnsweredWhenTheNextEventArrives) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  start();
  waitForEvents(1);
  // Nothing after 1, and wait 0: answered at once with no events.
  Page now = pageOf(pull(R"("after":1,"wait":0)"));
  EXPECT_EQ(now.errcode, "0");
  EXPECT_TRUE(now.seqs.empty());
  EXPECT_EQ(now.next, 1u);

  const size_t before = count(gw->stdoutText(), "path:" + kPull);
  auto waiting = std::async(std::launch::async, [&] { return pull(R"("after":1,"wait":60)"); });
  ASSERT_TRUE(admitted(before + 1));
  daemon.on("listsinceblock", Answer::result(mempoolListing(2)));
  HttpReply r = waiting.get();
  Page p = pageOf(r);
  EXPECT_EQ(p.errcode, "0") << r.body;
  EXPECT_EQ(p.seqs, std::vector<uint64_t>{2});
  EXPECT_EQ(p.next, 2u);
}

TEST_F(EventsPull, TheOrderlyStopEndsAWaitAtOnce) {
  // A wait would outlast this limit: the stop must end it, not wait for it.
  start("", "[limits]\nStopSeconds = 50\n");
  const size_t before = count(gw->stdoutText(), "path:" + kPull);
  auto waiting = std::async(std::launch::async, [&] { return pull(R"("after":0,"wait":60)"); });
  ASSERT_TRUE(admitted(before + 1));
  gw->kill(SIGTERM);
  HttpReply r = waiting.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"errcode":0,"events":[],"next":0})");
  EXPECT_EQ(gw->waitExit(20s), 0) << gw->stdoutText();
}

TEST_F(EventsPull, MembersOutOfRangeAreRefusedBeforeAnyWait) {
  start();
  const std::string refused[] = {
      R"("after":-1)",
      R"("after":"1")",
      R"("after":1.5)",
      R"("after":1e2)",
      R"("after":null)",
      R"("after":9223372036854775808)",
      R"("limit":0)",
      R"("limit":1001)",
      R"("limit":"10")",
      R"("limit":true)",
      R"("wait":61)",
      R"("wait":-0)",
      R"("wait":[5])",
      // Checked before the wait: a wait of 60 s with a bad limit answers now.
      R"("after":0,"wait":60,"limit":0)",
  };
  for (const std::string& members : refused) {
    HttpReply r = pull(members);
    EXPECT_EQ(r.status, 200) << members;
    EXPECT_EQ(r.body, kIllegal) << members;
  }
  const std::string accepted[] = {R"("limit":1000,"wait":0)", R"("limit":1)", R"("after":9223372036854775807)"};
  for (const std::string& members : accepted) EXPECT_EQ(pageOf(pull(members)).errcode, "0") << members;
  // A configured coin that [events] does not follow, and a coin type with no driver.
  EXPECT_EQ(pull(R"("after":0)", "BCC").body, R"({"errcode":20,"msg":"该币种未跟踪事件"})");
  EXPECT_EQ(pull(R"("after":0)", "XYZ").body, R"({"errcode":9,"msg":"init driver error"})");
}

// LTC's events 1 to 3 stored long ago and 4 and 5 now, BCC's 1 and 2 long ago: the followers'
// first polls prune the old ones.
TEST_F(EventsPull, ACursorBeforeThePrunedEventsIsTooOld) {
  {
    events::EventStore store;
    ASSERT_TRUE(store.open(dbPath(), {"LTC", "BCC"}));
    kvstore::Batch batch;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto stored = [&](const std::string& coin, uint64_t last, uint64_t oldUpTo) {
      for (uint64_t seq = 1; seq <= last; ++seq)
        batch.put(events::keys::event(coin, seq), std::to_string(seq <= oldUpTo ? 1000 : now) + R"( {"id":")" + coin +
                                                      "-" + std::to_string(seq) + R"(","seq":)" + std::to_string(seq) +
                                                      "}");
      batch.put(events::keys::seq(coin), std::to_string(last));
      batch.put(events::keys::tip(coin), "100 h100");
      batch.put(events::keys::block(coin, 100), "h100");
    };
    stored("LTC", 5, 3);
    stored("BCC", 2, 2);
    ASSERT_TRUE(store.write(batch));
    store.close();
  }
  start("KeepDays = 1\n", "", R"(["LTC","BCC"])");
  const std::string tooOld = R"({"errcode":19,"msg":"事件已不再保留","next":3,"lastseq":5})";
  HttpReply r;
  for (int i = 0; i < 200 && (r = pull(R"("after":2)")).body != tooOld; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.body, tooOld);
  EXPECT_EQ(pull(R"("after":0,"wait":30)").body, tooOld);  // refused at once, no wait
  // From the cursor just before the oldest kept event on, the stored texts as they are.
  EXPECT_EQ(pull(R"("after":3)").body,
            R"({"errcode":0,"events":[{"id":"LTC-4","seq":4},{"id":"LTC-5","seq":5}],"next":5})");
  EXPECT_EQ(pull(R"("after":5)").body, R"({"errcode":0,"events":[],"next":5})");
  // Every event pruned: the cursor before the last seq is too old, at once however long it may
  // wait; from the last seq on it waits for the next.
  const std::string allGone = R"({"errcode":19,"msg":"事件已不再保留","next":2,"lastseq":2})";
  for (int i = 0; i < 200 && (r = pull(R"("after":1)", "BCC")).body != allGone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.body, allGone);
  EXPECT_EQ(pull(R"("after":0,"wait":60)", "BCC").body, allGone);
  EXPECT_EQ(pull(R"("after":2)", "BCC").body, R"({"errcode":0,"events":[],"next":2})");
  // The client ends with the code's meaning, which says how to resynchronise.
  CliProcess cli({"events", "--coin", "LTC", cliUrl(), "--after", "1"}, dir.string(), gw->options().secret);
  EXPECT_EQ(cli.wait(), 1);
  EXPECT_EQ(cli.out(), tooOld + "\n");
  EXPECT_NE(cli.err().find("errcode 19"), std::string::npos) << cli.err();
  EXPECT_NE(cli.err().find("resynchronise with /parvalink/query/transinfo"), std::string::npos) << cli.err();
}

TEST(EventsPullOff, WithoutEventsThePathIsAnUnknownOne) {
  FakeDaemon daemon;
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  Gateway::Options o;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemon.port());
  const int metricsPort = testsupport::freeLoopbackPort();
  o.extraToml = "[metrics]\nBindAddr = \"127.0.0.1:" + std::to_string(metricsPort) + "\"\n";
  Gateway gw(o);
  ASSERT_TRUE(gw.running());
  const std::string members = R"("cointype":"LTC","after":0,"wait":5)";
  HttpReply events = gw.signedPost(kPull, members);
  HttpReply unknown = gw.signedPost("/parvalink/nosuchpath", members);
  EXPECT_EQ(events.status, 404);
  EXPECT_EQ(events.status, unknown.status);
  EXPECT_EQ(events.body, unknown.body);
  EXPECT_EQ(events.body, R"({"errcode":3,"msg":"无权限"})");
  EXPECT_EQ(events.headers, unknown.headers);
  EXPECT_TRUE(gw.waitForOutput("no path,invalid path:" + kPull, 5s)) << gw.stdoutText();
  // Counted as an unknown path too: the metrics name no path the gateway does not serve.
  const std::string metrics = testsupport::httpRequest("127.0.0.1", metricsPort, "GET", "/metrics", "").body;
  EXPECT_NE(metrics.find(R"(parvalink_requests_total{path="other",coin="",errcode="3"} 2)"), std::string::npos)
      << metrics;
  EXPECT_EQ(metrics.find(kPull), std::string::npos);
}

// A keyed request for the events path, dated a second ahead (one dated in the gateway's first
// second is refused).
HttpReply keyedPull(const Gateway& gw, const std::string& keyId, const std::string& secret, const std::string& coin) {
  static int serial = 0;
  const std::string body = R"({"cointype":")" + coin + R"(","after":0})";
  const std::string ts = std::to_string(std::time(nullptr) + 1);
  const std::string nonce = "pull-nonce-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-0000";
  return gw.post(kPull, body, "POST",
                 {{std::string(auth::kKeyIdHeader), keyId},
                  {std::string(auth::kTimestampHeader), ts},
                  {std::string(auth::kNonceHeader), nonce},
                  {std::string(auth::kSignatureHeader), auth::requestMac(secret, "POST", kPull, ts, nonce, body)}});
}

TEST_F(EventsPull, BothSchemesSignAndAKeysScopesApply) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(1)));
  const std::string secret = "pull-secret-0123456789";
  auto key = [&](const std::string& id, const std::string& scopes) {
    return "[[auth.keys]]\nId = \"" + id + "\"\nSecret = \"" + secret + "\"\n" + scopes;
  };
  start("", "[auth]\nMode = \"both\"\n" + key("puller", "Paths = [\"/parvalink/events\"]\nCoins = [\"LTC\"]\n") +
                key("balances", "Paths = [\"/parvalink/coinbalance\"]\n") +
                key("bccOnly", "Paths = [\"/parvalink/events\"]\nCoins = [\"BCC\"]\n"));
  waitForEvents(1);  // the SHA-1 body signature, beside the keys
  struct Case {
    std::string key, coin, errcode, logged;
  } cases[] = {
      {"puller", "LTC", "0", "signature accepted"},
      {"balances", "LTC", "3", "check signature err: path not allowed"},  // a key for other paths
      {"bccOnly", "LTC", "3", "check signature err: coin not allowed"},   // a key for another coin
  };
  for (const Case& c : cases) {
    const size_t before = count(gw->stdoutText(), c.logged);
    HttpReply r = keyedPull(*gw, c.key, secret, c.coin);
    EXPECT_EQ(pageOf(r).errcode, c.errcode) << c.key << " " << r.body;
    EXPECT_TRUE(gw->waitForOutput(c.logged, 5s));
    EXPECT_EQ(count(gw->stdoutText(), c.logged), before + 1) << c.key << gw->stdoutText();
  }
  EXPECT_EQ(pageOf(keyedPull(*gw, "puller", secret, "LTC")).seqs, std::vector<uint64_t>{1});
}

TEST_F(EventsPull, TheClientPrintsAnEventALineAndFollowsTheCursor) {
  daemon.on("listsinceblock", Answer::result(mempoolListing(3)));
  start();
  waitForEvents(3);
  // The command line every run shares, followed by its own options.
  auto eventsWith = [shared = std::vector<std::string>{"events", "--coin", "LTC", cliUrl()}](
                        std::initializer_list<std::string> options) {
    std::vector<std::string> a = shared;
    a.insert(a.end(), options);
    return a;
  };
  const std::string secret = gw->options().secret;

  // One page: each line one event, as the gateway sent it.
  CliProcess page(eventsWith({"--after", "1"}), dir.string(), secret);
  ASSERT_EQ(page.wait(), 0) << page.err();
  const std::string reply = pull(R"("after":1)").body;
  const std::vector<std::string> got = lines(page.out());
  ASSERT_EQ(got.size(), 2u) << page.out();
  for (const std::string& line : got) EXPECT_NE(reply.find(line), std::string::npos) << line << " not in " << reply;
  EXPECT_EQ(parsed(got[0]).find("seq")->text(), "2");
  EXPECT_EQ(parsed(got[1]).find("seq")->text(), "3");

  // Following in pages of 2 from 0: 1 to 3, then 4 once the daemon shows it, each once.
  CliProcess follow(eventsWith({"--limit", "2", "--wait", "5", "--follow"}), dir.string(), secret);
  ASSERT_TRUE(follow.waitForLines(3)) << follow.out() << follow.err();
  daemon.on("listsinceblock", Answer::result(mempoolListing(4)));
  ASSERT_TRUE(follow.waitForLines(4)) << follow.out() << follow.err();
  ::kill(follow.pid, SIGINT);
  follow.wait();
  std::vector<uint64_t> seqs;
  for (const std::string& line : lines(follow.out())) seqs.push_back(std::stoull(parsed(line).find("seq")->text()));
  EXPECT_EQ(seqs, range(1, 4));

  // An error reply ends the command with its code's meaning.
  CliProcess refused(eventsWith({"--limit", "1001"}), dir.string(), secret);
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.err().find("errcode 6"), std::string::npos) << refused.err();
  EXPECT_NE(refused.err().find("\"limit\" (1 to 1000)"), std::string::npos) << refused.err();
}

}  // namespace
