/*
 * Runs a private regtest litecoind as a child process, speaks JSON-RPC to it over loopback HTTP,
 * and removes its data directory at the end. The constructor drives start(), which picks a
 * directory and ports, has launch() fork the daemon and poll it until RPC answers, then creates
 * the wallet; pause() and resume() stop and relaunch on the same directory and ports. RPC goes
 * through callWallet(), which runs one post() coroutine on an io_context of its own. The shared
 * state is pid_: above 0 it names a child not yet reaped, -1 means there is none.
 */
#include "support/litecoind.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/json.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

// Makes each await return its error code in a tuple instead of throwing, so post() can turn
// failures into common::fail.
constexpr auto kAsValue = asio::as_tuple(asio::use_awaitable);

// A port that was free on 127.0.0.1 a moment ago; the daemon may still lose a race for it, which
// start-up notices (the daemon exits) and answers with fresh ports.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // sin_port is still 0 here, so bind lets the kernel choose a port and getsockname reads the
  // choice back. On failure the result stays 0, which start() rejects.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string randomHex(size_t bytes) {
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char c = static_cast<unsigned char>(urandom.get());
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

struct Reply {
  int status = 0;
  std::string body;
};

// Parameters are taken by value so that the coroutine owns them across its suspensions. Only a
// failed exchange is an error; any HTTP status comes back as a Reply.
asio::awaitable<common::Result<Reply>> post(int port, std::string target, std::string auth, std::string body) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // Set once and not renewed, so the 120 s cover connect, write and read together.
  stream.expires_after(120s);
  auto [cerr] = co_await stream.async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)), kAsValue);
  if (cerr) co_return common::fail("connect: " + cerr.message());
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  req.set(http::field::authorization, auth);
  req.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the assignment above.
  req.prepare_payload();
  auto [werr, wn] = co_await http::async_write(stream, req, kAsValue);
  if (werr) co_return common::fail("write: " + werr.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256ull * 1024 * 1024);
  auto [rerr, rn] = co_await http::async_read(stream, buffer, parser, kAsValue);
  if (rerr) co_return common::fail("read: " + rerr.message());
  co_return Reply{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

}  // namespace

bool Litecoind::installed() { return ::access(kBinary, X_OK) == 0; }

namespace {
std::vector<std::string>& sharedArgs() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void Litecoind::setSharedArgs(std::vector<std::string> extraArgs) { sharedArgs() = std::move(extraArgs); }

Litecoind& Litecoind::shared() {
  // The arguments are copied when this first runs; a later setSharedArgs changes the stored list
  // but not the running daemon.
  static Litecoind instance(sharedArgs());
  return instance;
}

Litecoind::Litecoind(std::vector<std::string> extraArgs) : extraArgs_(std::move(extraArgs)) {
  // Characters with a meaning in an address, to show the credentials travel only as basic auth.
  password_ = "pw/?%@" + randomHex(12);
  if (!installed()) {
    startError_ = std::string(kBinary) + " is not installed";
    return;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto started = start();
    if (started) {
      startError_.clear();
      return;
    }
    startError_ = started.error();
    // A failed start() can leave a directory or a live child behind; both must go before the next
    // attempt overwrites datadir_ and pid_.
    stop();
  }
}

Litecoind::~Litecoind() { stop(); }

common::Result<void> Litecoind::start() {
  char dir[] = "/tmp/ltcregtest.XXXXXX";
  if (!::mkdtemp(dir)) return common::fail("cannot create a data directory");
  datadir_ = dir;
  rpcPort_ = freePort();
  p2pPort_ = freePort();
  // freePort() has released the first port by the time it looks for the second, so the kernel may
  // hand out the same one twice.
  if (rpcPort_ == 0 || p2pPort_ == 0 || rpcPort_ == p2pPort_) return common::fail("no free loopback port");

  if (auto launched = launch(); !launched) return launched;
  // 0.21 creates no wallet by default. A legacy wallet: the calls under test (dumpprivkey,
  // importaddress) do not exist for descriptor wallets.
  auto wallet = call("createwallet", std::string(R"([")") + kWallet + R"(",false,false,"",false,false])");
  if (!wallet) return common::fail("createwallet: " + wallet.error());
  return {};
}

common::Result<void> Litecoind::launch() {
  std::vector<std::string> args = {
      kBinary,
      "-regtest",
      "-datadir=" + datadir_,
      "-server=1",
      "-rpcuser=" + user_,
      "-rpcpassword=" + password_,
      "-rpcbind=127.0.0.1",
      "-rpcallowip=127.0.0.1",
      "-rpcport=" + std::to_string(rpcPort_),
      "-port=" + std::to_string(p2pPort_),
      "-listen=0",
      "-connect=0",
      "-dnsseed=0",
      "-discover=0",
      "-upnp=0",
      "-listenonion=0",
      "-fallbackfee=0.0001",
      "-txindex=1",
      "-printtoconsole=0",
  };
  // Placed last because the daemon lets the last value of a single-value option win, so a test can
  // override the options above.
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  std::string logPath = datadir_ + "/stdout.log";
  pid_ = ::fork();
  if (pid_ < 0) return common::fail("fork failed");
  if (pid_ == 0) {
    // Do not outlive the test binary, whatever way it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // execv wants a null-terminated array of pointers; these point into the strings of args, which
    // must stay unchanged until the call.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kBinary, argv.data());
    ::_exit(127);
  }

  // Warm-up: the RPC port opens early and answers -28 until the chain is loaded.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string last = "no answer";
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so its pid may be reused: forgetting it keeps stopProcess() from
      // signalling a stranger.
      pid_ = -1;
      std::ifstream log(logPath);
      std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      // This is the raw wait status: an exit code of 1 shows as 256, and a failed execv (127) as
      // 32512.
      return common::fail("litecoind exited during start-up (status " + std::to_string(status) + "): " + said);
    }
    auto info = call("getblockchaininfo");
    if (info) break;
    last = info.error();
    if (std::chrono::steady_clock::now() > deadline) return common::fail("litecoind did not answer in 60 s: " + last);
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

void Litecoind::pause() { stopProcess(); }

common::Result<void> Litecoind::resume() {
  if (auto launched = launch(); !launched) return launched;
  // createwallet was not asked to load the wallet on start-up, so a restarted daemon comes up
  // without it.
  auto wallet = call("loadwallet", std::string(R"([")") + kWallet + R"("])");
  if (!wallet) return common::fail("loadwallet: " + wallet.error());
  return {};
}

// The RPC's outcome is ignored: a daemon that cannot answer still gets 20 s, counted from the
// call's return, before SIGKILL. With pid_ at -1 afterwards a second call does nothing, so
// destruction after pause() is fine.
void Litecoind::stopProcess() {
  if (pid_ > 0) {
    (void)call("stop");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    pid_ = -1;
  }
}

// The process must end first, as it writes to the directory. The error_code overload keeps a
// failed removal from throwing out of the destructor.
void Litecoind::stop() {
  stopProcess();
  if (!datadir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(datadir_, ignored);
    datadir_.clear();
  }
}

common::Result<std::string> Litecoind::call(const std::string& method, const std::string& paramsJson) const {
  return callWallet("", method, paramsJson);
}

common::Result<std::string> Litecoind::callWallet(const std::string& wallet, const std::string& method,
                                                  const std::string& paramsJson) const {
  std::string plain = user_ + ":" + password_;
  std::string encoded(beast::detail::base64::encoded_size(plain.size()), '\0');
  // encoded_size gives the room needed and encode the length written. With the 7-character user,
  // the colon and the 30-character password, 38 bytes become 52.
  encoded.resize(beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
  std::string body = R"({"method":)";
  common::json::appendQuoted(body, method);
  // paramsJson is spliced in as it stands and must already be valid JSON, whereas the method name
  // is quoted and escaped.
  body += R"(,"params":)" + paramsJson + R"(,"id":1})";

  asio::io_context ioc;
  const std::string target = wallet.empty() ? "/" : "/wallet/" + wallet;
  auto done = asio::co_spawn(ioc, post(rpcPort_, target, "Basic " + encoded, body), asio::use_future);
  ioc.run();
  auto reply = done.get();
  if (!reply) return common::fail(reply.error());
  // Parsed whatever the HTTP status, since the daemon sends RPC errors as JSON under a failure
  // status. A 401 with an empty body ends as "status 401, body not a JSON object".
  auto doc = common::json::parseWhole(reply->body);
  if (!doc || !doc->isObject())
    return common::fail("status " + std::to_string(reply->status) + ", body not a JSON object");
  if (const auto* e = doc->find("error"); e && !e->isNull()) {
    const auto* m = e->find("message");
    return common::fail(m && m->isString() ? m->text() : "error without message");
  }
  const auto* r = doc->find("result");
  return common::json::write(r ? *r : common::json::Value(), common::json::KeyOrder::AsGiven);
}

common::Result<std::string> Litecoind::mine(int n, const std::string& wallet) const {
  auto address = callWallet(wallet, "getnewaddress");
  if (!address) return address;
  // The address is JSON text that still has its quotes, so it needs none here: n = 101 gives
  // [101,"<address>"].
  return callWallet(wallet, "generatetoaddress", "[" + std::to_string(n) + "," + *address + "]");
}

}  // namespace testsupport
