#include "lifecycle/startup.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "coin/driver.h"
#include "common/format.h"
#include "common/output_sink.h"
#include "config/command_line.h"
#include "config/config.h"
#include "events/engine.h"
#include "frontend/httphandler.h"
#include "lifecycle/metrics_setup.h"
#include "lifecycle/orderly_stop.h"
#include "lifecycle/send_ledger_setup.h"
#include "listener/httpserver.h"
#include "listener/listener_tls.h"
#include "net/timer_heartbeat.h"
#include "signing/secret_policy.h"
#include "signing/signature.h"
#include "tasks/taskprocess.h"
#include "template/template.h"

namespace service {

namespace asio = boost::asio;

namespace {

// The processors this process may run on.
int processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

const int CPUNUM = processorCount();

// Every connection and daemon call holds a descriptor; thousands may be open at once.
void raiseOpenFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The open-files limit in force (after raiseOpenFilesLimit).
uint64_t openFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return limit.rlim_cur;
}

// The listener's limits from [limits] (within their ranges, config.h), with their defaults.
// Half the descriptors go to client connections at most: each busy one may need a daemon
// connection beside it, and the stores and log need a few.
common::Result<ListenerLimits> listenerLimits(const limitsinfo& configured) {
  ListenerLimits limits;
  if (configured.BodyBytesHeld != 0) limits.bodyBytesHeld = static_cast<uint64_t>(configured.BodyBytesHeld);
  limits.maxConnections = configured.MaxConnections != 0 ? static_cast<size_t>(configured.MaxConnections)
                                                         : std::max<uint64_t>(16, openFilesLimit() / 2);
  // Lets the end-to-end tests see the 120 s limits act within seconds.
  if (const char* ms = std::getenv("PARVALINK_TEST_IO_LIMIT_MS"))
    limits.ioLimit = std::chrono::milliseconds(std::atoll(ms));
  return limits;
}

// How long a request waits for its operation: 200 s; the end-to-end tests shorten it to see a
// given-up daemon call within seconds.
std::chrono::nanoseconds dealRequestTimeout() {
  if (const char* ms = std::getenv("PARVALINK_TEST_DEAL_TIMEOUT_MS")) return std::chrono::milliseconds(std::atoll(ms));
  return kDealRequestTimeout;
}

// Blocks of 1 MiB and more (large request bodies and daemon replies) are mapped on their own and
// unmapped when freed. The allocator's default threshold grows with every large block freed,
// after which such blocks come from its heaps and a burst of large bodies leaves the process
// hundreds of megabytes larger for good.
void returnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

// The front end's body-signing secret when nothing is signed with it ("hmac" mode): random, so
// that no request could ever match it.
std::string unguessableSecret() {
  std::random_device random;
  std::string secret;
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>('a' + random() % 26));
  return secret;
}

// Ends the process at once: io threads and pollers are still running, and nothing is buffered
// (the orderly stop has closed the stores before it comes here).
[[noreturn]] void endProcess(int status) { _exit(status); }

// What a step of the start made; when it failed, the start ends here with the reason on standard
// output (the service log is not open yet).
template <class T>
T madeOrEnd(common::Result<T> made) {
  if (!made) {
    common::printLine(made.error());
    endProcess(1);
  }
  return std::move(*made);
}

// The engine's settings from [events], its defaults filled in.
events::EngineSettings eventsSettings(const eventsinfo& e) {
  events::EngineSettings s;
  s.dbPath = e.DbPath;
  s.coins = e.Coins;
  s.thresholds = e.Confirmations;
  if (e.PollMilliseconds != 0) s.poll = std::chrono::milliseconds(e.PollMilliseconds);
  if (e.StartHeight >= 0) s.startHeight = e.StartHeight;
  if (e.KeepDays != 0) s.keepDays = e.KeepDays;
  for (const eventswebhook& w : e.Webhooks) {
    events::WebhookSettings hook;
    hook.url = w.Url;
    hook.secret = w.Secret;
    hook.coins = w.Coins;
    if (w.TimeoutSeconds != 0) hook.timeout = std::chrono::seconds(w.TimeoutSeconds);
    hook.caFile = w.CaFile;
    if (w.MaxInFlight != 0) hook.maxInFlight = static_cast<size_t>(w.MaxInFlight);
    s.webhooks.push_back(std::move(hook));
  }
  return s;
}

}  // namespace

int runService(int argc, char** argv) {
  raiseOpenFilesLimit();
  returnLargeBlocksToTheSystem();
  // CPUNUM threads run the tasks, each with an io_context of its own: a connection and the
  // coroutines it starts stay on one thread, and the threads do not contend for one scheduler.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::any_io_executor> executors;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (int i = 0; i < CPUNUM; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    net::startTimerHeartbeat(*contexts.back());
    executors.push_back(contexts.back()->get_executor());
    work.push_back(asio::make_work_guard(*contexts.back()));
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < contexts.size(); ++i)
    threads.emplace_back([&contexts, i] {
      TaskQueues::bindThread(i);
      contexts[i]->run();
    });
  asio::io_context& ioc = *contexts.front();

  common::writeWhole(2, optionDescription());
  std::vector<std::string> args(argv, argv + argc);
  CommandLine cl = parseCommandLine(args);
  if (cl.complaint) {
    common::writeWhole(2, *cl.complaint + usage(args.empty() ? "parvalink" : args[0]));
    endProcess(2);
  }

  const config Gconfig = madeOrEnd(loadConfig(cl.configPath));
  common::printLine(common::textf("%+v", describe(Gconfig)));
  // Without a usable secret anyone could sign requests. In "hmac" mode it signs nothing and is not
  // looked at.
  std::vector<std::string> warnings = Gconfig.Warnings;
  if (usesSignSecret(Gconfig)) {
    auto warning = madeOrEnd(checkSignSecret(signSecretSource(Gconfig.HttpServer), Gconfig.HttpServer.SignSecret,
                                             Gconfig.HttpServer.AllowShortSignSecret));
    if (warning) warnings.push_back(std::move(*warning));
  }
  // Warnings go where an operator looks: standard error now, the service log once it is open.
  for (const std::string& warning : warnings) common::writeWhole(2, warning + "\n");

  auto limits = madeOrEnd(listenerLimits(Gconfig.Limits));
  const HandshakeLimits handshakes = madeOrEnd(handshakeLimits(Gconfig.Tls));
  limits.handshakeLimit = handshakes.limit;
  limits.maxHandshakes = handshakes.cap;
  const std::chrono::seconds stopWithin = madeOrEnd(stopLimit(Gconfig.Limits.StopSeconds));
  // The certificate and key are read once, here, before anything else is set up: a pair that
  // does not match ends the start rather than the first handshake.
  const std::shared_ptr<net::TlsContextHolder> tls = madeOrEnd(loadListenerTls(Gconfig.Tls));

  auto [log, logError] = mlog::New(Gconfig.Log.Logpath, Gconfig.Log.Loglevel);
  if (!logError.empty()) {
    log->Error("%s", logError);
    endProcess(1);
  }
  for (const std::string& warning : warnings) log->Warn("%s", warning);

  TaskQueues queues(executors, CPUNUM, *log);

  for (const std::string& entry : Gconfig.CoinType.Type) {
    auto driver = tmpl::New(entry);
    if (!driver) {
      log->Error("%s", driver.error());
      endProcess(1);
    }
    bool ready = asio::co_spawn(ioc, (*driver)->InitDriver(), asio::use_future).get();
    if (!ready) {
      log->Error("InitDriver error.driver name:%s", entry);
      endProcess(1);
    }
  }

  auto ledger = openSendLedger(Gconfig.Sends, ioc.get_executor(), *log);
  if (!ledger) {
    log->Error("%s", ledger.error());
    endProcess(1);
  }

  // The events engine, with [events] only: its store, a follower per coin, the webhooks.
  std::unique_ptr<events::Engine> eventsEngine;
  if (Gconfig.Events.present) {
    auto made = events::Engine::make(eventsSettings(Gconfig.Events), executors, *log);
    if (!made) {
      log->Error("%s", made.error());
      endProcess(1);
    }
    eventsEngine = std::move(*made);
    coin::CoinDriver::readEventsFrom(&eventsEngine->store());
    eventsEngine->start();
  }

  queues.dataProcesser();
  FrontEnd frontEnd{usesSignSecret(Gconfig) ? Gconfig.HttpServer.SignSecret : unguessableSecret(), log, &queues,
                    dealRequestTimeout(), ledger->get()};
  std::optional<HmacAuth> hmacAuth;
  if (Gconfig.Auth.present) frontEnd.hmac = &hmacAuth.emplace(Gconfig.Auth);
  frontEnd.payouts = {Gconfig.Sends.MaxOutputs != 0 ? Gconfig.Sends.MaxOutputs : kDefaultMaxOutputs,
                      Gconfig.Sends.MaxFeeRate != 0 ? Gconfig.Sends.MaxFeeRate : kDefaultMaxFeeRate};
  frontEnd.servesEvents = eventsEngine != nullptr;
  HttpServer server(ioc.get_executor(), frontEnd, executors, limits);
  std::optional<TlsReloadOnHangup> tlsReload;
  if (tls) {
    server.speakTls(tls);
    tlsReload.emplace(ioc, *log, Gconfig.Tls, tls);
  }
  if (auto listening = server.listen(Gconfig.HttpServer.HttpBindAddr); !listening) {
    log->Error("%s", listening.error());
    endProcess(1);
  }
  // Bound: no earlier process of this gateway serves this address any more, so whatever it
  // accepted is dated no later than now.
  if (hmacAuth) hmacAuth->servingSince(static_cast<int64_t>(std::time(nullptr)));
  auto metricsListener = startMetrics(Gconfig.Metrics, Gconfig.CoinType.Type, ioc.get_executor(), server);
  if (!metricsListener) {
    log->Error("%s", metricsListener.error());
    endProcess(1);
  }
  // From here on SIGTERM and SIGINT stop the service in order; before, their default action ends
  // it at once, which is sound while nothing is under way.
  OrderlyStop stop(
      ioc, *log, stopWithin,
      [&server, &eventsEngine] {
        server.stop();
        if (eventsEngine) eventsEngine->stop();
      },
      [&server, &queues, &eventsEngine] {
        // Webhook attempts under way are waited for like workers; pending ones stay in the store.
        const size_t deliveries = eventsEngine ? eventsEngine->deliveriesInFlight() : 0;
        return UnderWay{server.requestsInFlight(), queues.workersRunning() + deliveries};
      });
  std::string why = asio::co_spawn(ioc, server.serve(), asio::use_future).get();
  if (!why.empty()) {
    log->Error("%s", why);
    endProcess(1);
  }
  endProcess(stop.finish());
}

}  // namespace service
