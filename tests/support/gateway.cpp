/*
 * Runs the gateway program as a child process with a configuration written for it, and talks to it
 * over plain sockets or TLS. The constructor picks a port, writes the files, forks and waits until
 * the child listens; its output goes to files that a test can read while it runs. running() is the
 * one place that collects the exit status, and waitExit(), kill() and the destructor rely on it.
 * Requests pass from signedPost() through post() to httpRequest() or httpsRequest(), which share
 * one exchange() and differ only in how the bytes travel.
 */
#include "support/gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "signing/request_signature.h"
#include "support/test_pki.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string signature(const std::string& path, const std::string& timestamp, const std::string& secret) {
  return common::requestSignature(path, timestamp, secret);
}

// Tests a port by binding and closing it again, so it is known to be free only at that moment; a
// caller must cope with losing it, as the Gateway constructor does by trying again. Returns 0 when
// 200 picks all fail.
int freeLoopbackPort() {
  // Below the kernel's ephemeral range (32768 and up), so that outgoing connections of the tests
  // and gateways running at the same time never take the port between its choice and its use.
  thread_local std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The remainder is 0 to 11999, so the port lies between 20000 and 31999.
    int port = 20000 + static_cast<int>(pick() % 12000);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when process `pid` holds a socket listening on TCP `port` (read from /proc).
bool listensOn(pid_t pid, int port) {
  // The kernel's tables show ports as four upper-case hex digits after the address: 8080 becomes
  // ":1F90", the five characters compared below.
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, ":%04X", port);
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // The two queue sizes are joined by a colon, and so are the timer's two values, so each pair
      // reads as one field and the inode is the tenth.
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // State 0A is LISTEN. The table covers the sockets of all processes, so a match shows that
      // somebody listens there, not yet that it is `pid`.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, portHex) == 0) inodes.insert(inode);
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  // With `ec`, a process that has already gone gives an empty range instead of an exception, and
  // the answer is false.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // The link of a socket descriptor reads "socket:[12345]": 14 characters, of which the 8 in
    // front and the closing bracket are cut, leaving substr(8, 5), "12345".
    if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

}  // namespace

// A file that does not exist gives an empty string, so output can be polled before the child has
// created its files.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `series` has to match from the start of a line up to the space before the value, labels
// included: "a_total" is found neither in "x_a_total 3" nor in "a_total{k=\"v\"} 5". A value that
// is not a number makes std::stod throw.
std::optional<double> metricSample(const std::string& text, const std::string& series) {
  size_t at = 0;
  while ((at = text.find(series + " ", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') return std::stod(text.substr(at + series.size() + 1));
    // Steps past a match in the middle of a line; without this, find() would return the same place
    // for ever.
    at += series.size();
  }
  return std::nullopt;
}

// `host` must be a numeric IPv4 address, since no name is looked up. The caller owns the returned
// descriptor; -1 means that the connection failed.
int connectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// One request with Connection: close, sent over `transport(fd, request)`, which returns the bytes
// until the server closed (or why the exchange failed); the reply parsed.
template <class Transport>
HttpReply exchange(const std::string& host, int port, const std::string& method, const std::string& target,
                   const std::string& body, const HeaderList& headers, Transport transport) {
  HttpReply reply;
  int fd = connectTo(host, port);
  if (fd < 0) {
    reply.error = std::string("connect: ") + std::strerror(errno);
    return reply;
  }
  std::string extra;
  for (const auto& [name, value] : headers) extra += name + ": " + value + "\r\n";
  // "Connection: close" lets the transport read until the end of the stream instead of working out
  // where the reply ends.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                        "Connection: close\r\n\r\n" + body;
  common::Result<std::string> got = transport(fd, request);
  ::close(fd);
  if (!got) {
    reply.error = got.error();
    return reply;
  }
  const std::string& raw = *got;
  size_t headEnd = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long with the code at offset 9, so a shorter reply has no
  // status to read.
  if (raw.size() < 12 || headEnd == std::string::npos) {
    reply.error = "no HTTP answer";
    return reply;
  }
  reply.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    // getline cuts at the line feed and leaves the carriage return. The last header has none,
    // because `head` stops just before the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are stored in lower case, so a test looks them up in one spelling. A header that is
    // repeated keeps its last value.
    reply.headers[lower(line.substr(0, colon))] = value;
  }
  reply.body = raw.substr(headEnd + 4);
  // Drops what follows the announced length. The minimum keeps a reply that was cut short as it
  // came: with 100 announced and 40 received it stays at 40 instead of being padded with zero
  // bytes. Without the header the body is left as received, chunk sizes included.
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end())
    reply.body.resize(std::min(reply.body.size(), static_cast<size_t>(std::stoul(it->second))));
  return reply;
}

// A failed send ends only the sending, so a reply that the server sent before closing early is
// still read. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would
// end the test program. An empty result is reported by exchange() as "no HTTP answer".
common::Result<std::string> plainExchange(int fd, const std::string& request) {
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  return raw;
}

}  // namespace

HttpReply httpRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                      const std::string& body, const HeaderList& headers) {
  return exchange(host, port, method, target, body, headers, plainExchange);
}

HttpReply httpsRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                       const std::string& body, const TlsClient& tls, const HeaderList& headers) {
  return exchange(host, port, method, target, body, headers,
                  [&tls](int fd, const std::string& request) { return tlsExchange(fd, request, tls); });
}

// Only the exact value "1" switches it on; unset, empty or "true" leaves it off.
bool tlsByDefault() {
  const char* on = std::getenv("PARVALINK_TEST_TLS");
  return on && std::string(on) == "1";
}

std::string Gateway::binary() { return PARVALINK_BINARY; }

// With waitReady it returns once the gateway listens, has exited, or about 30 seconds have passed.
// It does not report which, so a test that needs to know asks running() or reads the output.
Gateway::Gateway(Options options) : options_(std::move(options)) {
  port_ = freeLoopbackPort();
  for (const auto& [path, content] : options_.files) {
    // `path` has to be relative: joining an absolute one would discard dir_.
    fs::path p = fs::path(dir_) / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A port taken by another process between its choice and the gateway's bind: choose again.
  for (int attempt = 0;; ++attempt) {
    // Built again on each attempt because the port changes. httpserverToml and the TLS keys must
    // directly follow SignSecret, while the [httpserver] table is still open; extraToml comes last
    // and may open tables of its own. `types` is inserted without quotes, so it must be a complete
    // TOML value. A given mainToml is used as it stands.
    std::string mainToml = options_.mainToml.value_or(
        "Title = \"e2e\"\n[log]\nLoglevel = \"" + options_.logLevel + "\"\nLogpath = \"" + options_.logPath +
        "\"\n[db]\nDbPath = \"\"\n[httpserver]\nHttpBindAddr = \"127.0.0.1:" + std::to_string(port_) +
        "\"\nSignSecret = \"" + options_.secret + "\"\n" + options_.httpserverToml + tlsKeys() +
        "[CoinType]\nType = " + options_.types + "\n" + options_.extraToml);
    std::ofstream(fs::path(dir_) / "parvalink.toml") << mainToml;

    pid_ = ::fork();
    if (pid_ == 0) {
      // Relative paths, those of the output files and the configuration included, now resolve in
      // dir_. _exit skips the exit handlers and stream buffers that the child copied from the test
      // process.
      if (::chdir(dir_.c_str()) != 0) _exit(127);
      // Truncating gives each attempt empty output, so the search for "Address already in use"
      // below does not find an earlier attempt's message.
      int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // Descriptors of the test process (a fake daemon's listening socket among them: Asio does not
      // open sockets close-on-exec) must not live on in the gateway, where a dead daemon's port
      // would keep accepting into a backlog nobody reads.
      ::close_range(3, ~0U, 0);
      for (const auto& [k, v] : options_.env) ::setenv(k.c_str(), v.c_str(), 1);
      // The pair is the soft and then the hard limit. Exit status 126 tells a refused limit from
      // 127, used when the directory or the program could not be entered or started.
      if (options_.openFilesLimit) {
        rlimit limit{options_.openFilesLimit->first, options_.openFilesLimit->second};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      std::string bin = binary();
      std::vector<std::string> args = options_.args.value_or(std::vector<std::string>{"-f", "parvalink.toml"});
      // The pointers refer into `bin` and `args`, so neither may change before execv. The first
      // entry is the program's own name, and a null pointer has to end the list.
      std::vector<char*> argv{bin.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      // Reached only when execv fails, since on success it does not return.
      _exit(127);
    }
    if (options_.waitReady) {
      // Up to 30 s: a sanitized gateway on a machine busy with parallel test programs can take
      // several seconds to open its stores and threads; a faster start ends the wait at once.
      for (int i = 0; i < 1500; ++i) {
        // Ready when this process itself listens there: with tests running in parallel another
        // process could have taken the port between its choice and the gateway's bind.
        if (!options_.mainToml ? listensOn(pid_, port_) : connectTo("127.0.0.1", port_) >= 0) break;
        // A child that has exited will not listen any more. This call also stores its exit status.
        if (!running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // Another port helps only when the configuration was written here, so a given mainToml is not
    // tried again. Without waitReady the outcome is not known at this point.
    bool portTaken = !options_.mainToml && options_.waitReady && !running() &&
                     stdoutText().find("Address already in use") != std::string::npos;
    // Attempts run from 0 to 4, so the gateway is started at most five times.
    if (!portTaken || attempt >= 4) break;
    // Otherwise running() would go on reporting the previous child's end for the new one.
    exitStatus_.reset();
    port_ = freeLoopbackPort();
  }
}

// SIGKILL cannot be caught, so even a gateway that hangs ends. The wait collects the child, which
// would otherwise stay behind as a zombie.
Gateway::~Gateway() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(10));
  }
}

// waitpid reports an exit only once, so the result is kept and later calls do not ask again.
bool Gateway::running() {
  if (exitStatus_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // An exit with code 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell
    // shows it.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // 0 means that the child still runs. An error from waitpid counts as not running and leaves
  // exitStatus_ empty.
  return r == 0;
}

// On timeout the process is left running and the result is empty. It is asked before the clock is,
// so a child that has already ended is reported even with a timeout of zero.
std::optional<int> Gateway::waitExit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitStatus_;
}

void Gateway::kill(int sig) {
  // Once the child has been collected, its number may belong to another process, so it is
  // signalled only while it runs.
  if (running()) ::kill(pid_, sig);
}

// `method` stands after `body` here but before the target in httpRequest() and httpsRequest(). All
// are strings, so the compiler would not notice a swap.
HttpReply Gateway::post(const std::string& target, const std::string& body, const std::string& method,
                        const HeaderList& headers) const {
  if (options_.tls) return httpsRequest("127.0.0.1", port_, method, target, body, tlsClient(), headers);
  return httpRequest("127.0.0.1", port_, method, target, body, headers);
}

// Shows a client certificate under the same option that makes tlsKeys() write TlsClientCaFile, so
// both sides agree on whether one is used.
TlsClient Gateway::tlsClient() const {
  const TestPki& pki = testPki();
  TlsClient client;
  client.caFile = pki.caCert;
  if (options_.clientCertificates) {
    client.certFile = pki.clientCert;
    client.keyFile = pki.clientKey;
  }
  return client;
}

// Empty without TLS, which leaves the configuration free of these keys. Certificate and key can be
// replaced separately; the one not given comes from the test PKI.
std::string Gateway::tlsKeys() const {
  if (!options_.tls) return "";
  const TestPki& pki = testPki();
  const std::string& cert = options_.tlsCertFile.empty() ? pki.serverCert : options_.tlsCertFile;
  const std::string& key = options_.tlsKeyFile.empty() ? pki.serverKey : options_.tlsKeyFile;
  std::string keys = "TlsCertFile = \"" + cert + "\"\nTlsKeyFile = \"" + key + "\"\n";
  if (options_.clientCertificates) keys += "TlsClientCaFile = \"" + pki.caCert + "\"\n";
  return keys;
}

// `members` is the inside of a JSON object without its braces: "type":"BTC" is appended after the
// signature with a comma, and an empty string adds nothing. The timestamp in the body must be the
// very string that was signed, so it is taken once.
std::string Gateway::signedBody(const std::string& path, const std::string& members) const {
  std::string ts = std::to_string(std::time(nullptr));
  return "{\"timestamp\":\"" + ts + "\",\"signature\":\"" + signature(path, ts, options_.secret) + "\"" +
         (members.empty() ? "" : "," + members) + "}";
}

HttpReply Gateway::signedPost(const std::string& path, const std::string& members) const {
  return post(path, signedBody(path, members));
}

// Sends no "Connection: close" and reads nothing, so the reply is left waiting on the descriptor,
// which the caller must close. Returns -1 when connecting fails or the request is not written
// whole.
int Gateway::signedPostLeftOpen(const std::string& path, const std::string& members) const {
  int fd = connectTo("127.0.0.1", port_);
  if (fd < 0) return fd;
  const std::string body = signedBody(path, members);
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Gateway::stdoutText() const { return readFile(fs::path(dir_) / "stdout.txt"); }
std::string Gateway::stderrText() const { return readFile(fs::path(dir_) / "stderr.txt"); }

// Searches all the output so far every 20 ms, so text printed before the call counts too. A
// timeout of zero returns false without looking.
bool Gateway::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (stdoutText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Call it before the Gateway is constructed, since the files are written there. A second call for
// the same coin replaces the first file. `extra` follows the connection keys, so bare keys in it
// belong to that table.
void addCoinFile(Gateway::Options& options, const std::string& coinType, int port, const std::string& extra) {
  struct CoinFile {
    const char* type;
    const char* path;
    const char* table;
    const char* keyPrefix;  // of the user and password keys
    const char* hostKey;
    const char* portKey;
  };
  // The coins differ in how their keys are spelled: LTC with port 20001 gives a [literpc] table
  // with Literpcuser, Literpcpassword, Litehost and "Liteport = 20001".
  static constexpr CoinFile kFiles[] = {
      {"BTC", "src/bitcoin/bitcoin.toml", "rpc", "Rpc", "Rpchost", "Rpcport"},
      {"BCC", "src/bucash/bucash.toml", "rpc", "Rpc", "Rpchost", "Rpcport"},
      {"LTC", "src/lite/lite.toml", "literpc", "Literpc", "Litehost", "Liteport"},
      {"ZEC", "src/zcash/zcash.toml", "zcashrpc", "Zcashrpc", "Zcashhost", "Zcashport"},
  };
  for (const CoinFile& f : kFiles) {
    if (coinType != f.type) continue;
    options.files[f.path] = "[limit]\nFee = \"0.0001\"\n[" + std::string(f.table) + "]\n" + f.keyPrefix + "user = \"" +
                            kTestRpcUser + "\"\n" + f.keyPrefix + "password = \"" + kTestRpcPassword + "\"\n" +
                            f.hostKey + " = \"127.0.0.1\"\n" + f.portKey + " = " + std::to_string(port) + "\n" + extra;
    return;
  }
  throw std::invalid_argument("no coin file for " + coinType);
}

}  // namespace testsupport
