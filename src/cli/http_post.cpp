/*
 * Carries out one HTTP POST from name lookup to parsed reply. httpPost connects, writes the whole
 * request over the plain socket or a TLS session on it, reads until the server closes, and only
 * then hands the collected bytes to parseReply. The request therefore has to ask for Connection:
 * close, since the reading loops have no other sign that the reply is complete. Errors from each
 * step travel back as results, and httpPost puts the URL in front of them.
 */
#include "cli/http_post.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "cli/tls_session.h"
#include "common/ascii_case.h"

namespace cli {

namespace {

using common::fail;

// Closes the descriptor however the exchange ends.
struct Socket {
  // A negative value means nothing to close. The struct owns its descriptor, so it must not be
  // copied: each copy would close the same number.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so call it straight after the failed call, before another one can overwrite it.
std::string systemError(std::string_view step) { return std::string(step) + ": " + std::strerror(errno); }

// Tries the resolved addresses in order and returns the first socket that connects, which the
// caller must close. If none does, the error is that of the last address tried.
common::Result<int> connectTo(const Endpoint& e, std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(e.host.c_str(), e.port.c_str(), &hints, &found); rc != 0)
    return fail(std::string("resolve ") + e.host + ": " + ::gai_strerror(rc));
  std::string lastError = "connect: no address";
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = systemError("socket");
      continue;
    }
    // The limits belong to the socket and apply to each blocking call, not to the exchange as a
    // whole. They are set before connect because on Linux the send timeout bounds that call too.
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // Recorded before close, which may change errno.
    lastError = systemError("connect");
    ::close(fd);
    // Marks that no socket is open, so that after the last address the check below the loop
    // doesn't return a closed descriptor.
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return fail(lastError);
  return fd;
}

common::Result<void> sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error; otherwise SIGPIPE
    // would end the process. A call may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("send"));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Everything the server sends until it closes the connection (we asked it to with Connection: close).
common::Result<std::string> receiveAll(int fd) {
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK, whose system text would not tell
    // the user that time ran out.
    if (n < 0)
      return fail(errno == EAGAIN || errno == EWOULDBLOCK ? std::string("receive: timed out") : systemError("receive"));
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

// Matches the name without regard to case and stores the value without surrounding blanks; `value`
// stays untouched when the line is another header. The length test comes first so that the colon's
// index exists.
bool headerIs(std::string_view line, std::string_view name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (!common::equalsCaseless(line.substr(0, name.size()), name)) return false;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  value = std::string(v);
  return true;
}

// Joins the chunks of a body: "5\r\nhello\r\n0\r\n\r\n" gives size 5, takes "hello", skips its
// line break and stops at size 0. Trailers after the last chunk are ignored.
common::Result<std::string> unchunk(std::string_view in) {
  std::string out;
  for (;;) {
    size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return fail("malformed chunked reply");
    size_t size = 0;
    std::string_view sizeText = in.substr(0, eol);
    auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    // Only a missing number is refused, so an extension after the size, as in "1a;x" (26 bytes),
    // is passed over.
    if (ec != std::errc() || end == sizeText.data()) return fail("malformed chunk size");
    in.remove_prefix(eol + 2);
    if (size == 0) return out;
    if (in.size() < size + 2) return fail("truncated chunked reply");
    out.append(in.substr(0, size));
    in.remove_prefix(size + 2);
  }
}

common::Result<HttpReply> parseReply(std::string_view raw) {
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return fail("incomplete HTTP reply");
  std::string_view head = raw.substr(0, headEnd), rest = raw.substr(headEnd + 4);
  size_t eol = head.find("\r\n");
  std::string_view statusLine = head.substr(0, eol);
  HttpReply r;
  // Twelve characters are the least that hold a version and a code: in "HTTP/1.1 200" the code
  // takes positions 9 to 11, read next.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) return fail("not an HTTP reply");
  auto [end, ec] = std::from_chars(statusLine.data() + 9, statusLine.data() + 12, r.status);
  if (ec != std::errc()) return fail("not an HTTP reply");
  std::string length, encoding, value;
  // `eol` is the end of the line just handled, counted from the start of `head`; npos means that
  // line was the last.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    if (headerIs(line, "content-length", value))
      length = value;
    else if (headerIs(line, "transfer-encoding", value))
      encoding = value;
  }
  // Chunked coding wins over a Content-Length, as HTTP/1.1 requires; with neither header the body
  // is all that came before the close.
  if (encoding == "chunked") {
    auto body = unchunk(rest);
    if (!body) return fail(body.error());
    r.body = std::move(*body);
  } else if (!length.empty()) {
    size_t n = 0;
    auto [e, c] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (c != std::errc() || e != length.data() + length.size()) return fail("bad Content-Length");
    if (rest.size() < n) return fail("reply shorter than its Content-Length");
    r.body = std::string(rest.substr(0, n));
  } else {
    r.body = std::string(rest);
  }
  return r;
}

}  // namespace

common::Result<HttpReply> httpPost(const Endpoint& endpoint, const std::string& path, const std::string& body,
                                   std::chrono::seconds timeout,
                                   const std::vector<std::pair<std::string, std::string>>& headers) {
  auto prefix = [&](const std::string& why) { return "cannot reach " + endpoint.url + ": " + why; };
  auto fd = connectTo(endpoint, timeout);
  if (!fd) return fail(prefix(fd.error()));
  // Takes ownership at once, so every return below closes the connection.
  Socket socket{*fd};
  // A colon can only come from an IPv6 literal, which needs its brackets back: host ::1 with port
  // 8080 becomes [::1]:8080.
  bool v6 = endpoint.host.find(':') != std::string::npos;
  std::string hostHeader = (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + endpoint.port;
  std::string extra;
  for (const auto& [name, value] : headers) extra += name + ": " + value + "\r\n";
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n" + extra + "Connection: close\r\n\r\n" + body;
  common::Result<std::string> raw;
  if (endpoint.tls) {
    // The session lives only in this block, so it is gone before `socket` closes the descriptor it
    // uses.
    auto tls = TlsSession::start(socket.fd, endpoint);
    if (!tls) return fail(prefix(tls.error()));
    if (auto sent = (*tls)->sendAll(request); !sent) return fail(prefix(sent.error()));
    raw = (*tls)->receiveAll();
  } else {
    if (auto sent = sendAll(socket.fd, request); !sent) return fail(prefix(sent.error()));
    raw = receiveAll(socket.fd);
  }
  if (!raw) return fail(prefix(raw.error()));
  auto reply = parseReply(*raw);
  if (!reply) return fail(prefix(reply.error()));
  return reply;
}

}  // namespace cli
