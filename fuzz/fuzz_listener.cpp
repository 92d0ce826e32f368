// The listener as a client meets it: the input is the raw bytes a client sends on one connection
// (one request, several pipelined, or a broken one), written to the real HttpServer on a loopback
// port, and the reply is read until the gateway closes. The connection's whole life runs: the
// header and body reads with their limits, the framing checks, the redirects and the 400/414/431
// answers, the front end behind them, and the end of the coroutine on every way out (which the
// sanitizer then watches, as the connection's timer fires later).
//
// The reply bytes are checked for what a client, proxy or browser relies on: every status line is
// an HTTP/1.x status, no header line holds a control character, only the fields the gateway
// writes appear, each once, and a Location holds only the characters of a URL, so nothing a
// request carries can split or forge a reply. A request whose header is all there is answered:
// a connection that ends without a word there ended by a fault (an exception out of its
// coroutine, say).
//
// Long inputs matter here (a header field or redirect past the 64 KiB that a header value holds):
// scripts/fuzz.sh runs this target with a larger -max_len, and seeds of that size are kept.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "frontend/httphandler.h"
#include "listener/httpserver.h"
#include "signing/auth_config.h"
#include "signing/hmac_auth.h"
#include "signing/signature.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A request must arrive within this once begun; short, so that a request the input leaves
// incomplete costs little. The client side half-closes after its bytes, so most connections end
// far sooner, on the end of the stream.
constexpr auto kIoLimit = 200ms;
// The gateway closes every connection within its limits; one still open after this is a hang.
constexpr auto kReplyDeadline = 5s;

// Reports what broke a rule, with the bytes around the place (control bytes as \xNN), and
// aborts so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, std::string_view text = {}, size_t at = 0) {
  std::string shown;
  for (size_t i = at > 80 ? at - 80 : 0; i < text.size() && i < at + 80; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (i == at) shown += "<<HERE>>";
    if (c >= 0x20 && c < 0x7f) {
      shown.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  std::fprintf(stderr, "fuzz_listener: %s, at byte %zu of %zu: %s\n", what, at, text.size(), shown.c_str());
  std::abort();
}

// The gateway on one io thread: listener, connections, front end and task queues, as the service
// runs them (no coin driver is registered, so signed requests end in the front end's reply).
struct Gateway {
  asio::io_context ioc{1};
  // DEBUG, so that the front end's logging of bodies runs too; the lines go nowhere.
  mlog::Logger log{::open("/dev/null", O_WRONLY | O_CLOEXEC), true, mlog::Level::Debug};
  service::TaskQueues queues{ioc.get_executor(), 2, log};
  // The keyed signature in "both" mode: a request without its headers is judged by the body's
  // SHA-1 signature as without [auth], one with any of them by the keyed check, so the listener
  // keeps those headers from every header it reads.
  service::HmacAuth hmac{keyedSettings()};
  service::FrontEnd frontEnd{"fuzz-secret", &log, &queues, std::chrono::milliseconds(500), nullptr, &hmac};
  service::HttpServer server{ioc.get_executor(), frontEnd, {}, service::ListenerLimits{kIoLimit, 0}};
  unsigned short port = 0;
  std::thread thread;

  static service::authinfo keyedSettings() {
    service::authinfo a;
    a.present = true;
    a.Mode = "both";
    a.Keys.push_back(service::authkey{"fuzz", "fuzz-key-secret-0123456789", "", {}, {}});
    return a;
  }

  Gateway() {
    // OpenSSL sets itself up on its first use and keeps part of that in the using thread's local
    // storage, which it does not free when that thread ends: so the first use is here, on the
    // main thread, which lives to the end, and not on the io thread, which ends before the leak
    // check at exit.
    service::localSignature("", "", "");
    queues.dataProcesser();
    if (!server.listen("127.0.0.1:0")) fail("cannot listen on 127.0.0.1");
    port = server.port();
    asio::co_spawn(ioc, server.serve(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  // Returns once every handler the io thread had queued has run, so a connection that has just
  // closed has also released what it held before the next input (the leak check counts
  // allocations per input).
  void drain() {
    std::promise<void> ran;
    asio::post(ioc, [&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  // Ends the io thread before the process's static objects go; the gateway itself stays (it is
  // reachable from `instance` until the end, and tearing down a listener mid-accept is not what
  // is fuzzed here). First every connection timer the last inputs armed gets to fire: a timer
  // that outlives its connection acts only then, so a replay of a single input sees it too.
  void stop() {
    std::this_thread::sleep_for(3 * kIoLimit);
    ioc.stop();
    thread.join();
  }
};

Gateway* instance = nullptr;

int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A burst of short connections can find the loopback briefly out of local ports or the
  // listen queue full; a gateway that stopped listening fails every attempt, and that is reported.
  for (int attempt = 0;; ++attempt) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int error = errno;
    if (attempt == 100) fail("connect() failed", std::strerror(error));
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket() failed");
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Sends `request` and reads at the same time (pipelined requests are answered while later ones
// are still being sent), half-closes once all is sent, and returns everything read until the
// gateway closes. A reset ends the reply where it stands: the gateway closes with bytes unread
// when it refuses a request early.
std::string exchange(unsigned short port, std::string_view request) {
  int fd = connectTo(port);
  std::string reply;
  size_t sent = 0;
  bool halfClosed = false;
  auto finishSending = [&] {
    ::shutdown(fd, SHUT_WR);
    halfClosed = true;
  };
  if (request.empty()) finishSending();
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) fail("the gateway kept the connection open past every limit", reply, reply.size());
    pollfd p{.fd = fd, .events = static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[65536];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) reply.append(chunk, static_cast<size_t>(n));
    }
    if (!halfClosed && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      // The gateway may close its side before reading all: nothing more can go then.
      if (sent == request.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) finishSending();
    }
  }
  ::close(fd);
  return reply;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The characters a URI reference is written with: unreserved, reserved and the '%' of an escape.
bool isUrlChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(static_cast<char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// "HTTP/1.x ddd reason", the reason in visible characters and blanks.
bool wellFormedStatusLine(std::string_view line) {
  if (line.size() < 13 || !line.starts_with("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ') return false;
  if (line[9] < '1' || line[9] > '5' || !isDigit(line[10]) || !isDigit(line[11]) || line[12] != ' ') return false;
  for (unsigned char c : line.substr(13))
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// A header line "name: value", the name a token (the value's characters are checked apart).
bool wellFormedHeaderLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (unsigned char c : line.substr(0, colon))
    if (!isTokenChar(c)) return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const std::set<std::string> kRepliedFields = {"content-type", "content-length", "connection", "location"};

// Walks the replies in `stream` one after another, each framed by its Content-Length (a 1xx has
// no body), and aborts on the first that breaks the rules above. The stream may end anywhere, as
// a reset cuts it; a last line without its CR LF is checked as far as it goes.
void checkReplies(const std::string_view whole) {
  std::string_view stream = whole;
  auto failAt = [whole](const char* what, std::string_view part, size_t offset = 0) {
    fail(what, whole, static_cast<size_t>(part.data() - whole.data()) + offset);
  };
  auto controlAt = [](std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7f) return i;
    }
    return std::string_view::npos;
  };
  while (!stream.empty()) {
    size_t end = stream.find("\r\n");
    std::string_view statusLine = stream.substr(0, end);
    if (end == std::string_view::npos) {
      if (!std::string_view("HTTP/1.").starts_with(statusLine.substr(0, 7)))
        failAt("a cut reply is no HTTP/1.x status", statusLine);
      return;
    }
    if (!wellFormedStatusLine(statusLine)) failAt("a status line is not an HTTP/1.x status", statusLine);
    const bool informational = statusLine[9] == '1';
    stream.remove_prefix(end + 2);
    std::string_view contentLength;
    std::set<std::string> seen;
    for (;;) {
      end = stream.find("\r\n");
      std::string_view line = stream.substr(0, end);
      // A cut stream may end between the CR and the LF.
      if (end == std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      // A bare CR or LF inside a line would start a line of its own for some reader.
      if (size_t bad = controlAt(line); bad != std::string_view::npos)
        failAt("a header line holds a control character", line, bad);
      if (end == std::string_view::npos) return;
      stream.remove_prefix(end + 2);
      if (line.empty()) break;
      if (!wellFormedHeaderLine(line)) failAt("a header line is not \"name: value\"", line);
      // The gateway writes these fields, each once; any other, or one twice, came from a request.
      std::string name = lowerCase(line.substr(0, line.find(':')));
      if (!kRepliedFields.contains(name)) failAt("a reply holds a field the gateway never writes", line);
      if (!seen.insert(name).second) failAt("a reply holds a field twice", line);
      std::string_view value = trimmed(line.substr(line.find(':') + 1));
      if (name == "location") {
        if (value.empty() || value.front() != '/') failAt("a Location is not a path", value);
        for (size_t i = 0; i < value.size(); ++i)
          if (!isUrlChar(static_cast<unsigned char>(value[i])))
            failAt("a Location holds a character that a URL may not", value, i);
      }
      if (name == "content-length") contentLength = value;
    }
    if (informational) continue;
    if (!seen.contains("content-length")) return;  // the rest is its body
    size_t length = 0;
    if (contentLength.empty() || contentLength.size() > 9) failAt("a Content-Length is not a number", contentLength);
    for (char c : contentLength) {
      if (!isDigit(c)) failAt("a Content-Length is not a number", contentLength);
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length > stream.size()) return;  // cut short
    stream.remove_prefix(length);
  }
}

// A connection whose first header is all there, and that announces no body anywhere, is
// answered: with the front end's reply, a redirect, or a 400/414/431 before the gateway closes.
// (The gateway closes without a word only on a client gone before its request was whole.) Some
// bytes must follow the header's end, as the parser waits for the eight of "HTTP/1.1" before it
// judges a version, so "GET / H\r\n\r\n" is still a request cut short for it.
bool mustBeAnswered(std::string_view request) {
  size_t end = request.find("\r\n\r\n");
  if (end == std::string_view::npos || request.size() < end + 4 + 8) return false;
  std::string lower = lowerCase(request);
  return lower.find("content-length") == std::string::npos && lower.find("transfer-encoding") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  instance = new Gateway;
  std::atexit([] { instance->stop(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  std::string reply = exchange(instance->port, request);
  instance->drain();
  checkReplies(reply);
  if (reply.empty() && mustBeAnswered(request))
    fail("a request that ends its header got no reply", request, request.find("\r\n\r\n"));
  return 0;
}
