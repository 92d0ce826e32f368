// unspent_daemon PORT BYTES OUTPUT_BYTES
//
// A coin daemon whose wallet holds so many unspent outputs that its "listunspent" answer is about
// BYTES bytes of JSON: for measuring what large daemon replies cost the gateway. Each output is at
// least OUTPUT_BYTES long (its script padded; 0: about 280 bytes, as a real one), so the same size
// can come as a quarter of a million small outputs or as a few large ones, which cost a JSON
// reader very differently. It listens on 127.0.0.1:PORT (0: a free port, printed as the first
// line on standard output), builds that answer once at start (outputs of 100 addresses, so the
// gateway's totals stay small and the cost measured is the daemon reply's), answers every
// "listunspent" call with it and every other call with {"result":null,"error":null,"id":null},
// one call per connection. Each connection has a thread of its own, so that calls arriving
// together are written out together rather than one after another. SIGTERM or SIGINT end it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback.h"

namespace {

// One output of the listing, its script padded with `padding` zero digits.
std::string output(size_t i, size_t padding) {
  char head[256], tail[256];
  std::snprintf(head, sizeof head,
                "{\"txid\":\"%064zx\",\"vout\":%zu,\"address\":\"mjBenchUnspentAddress%02zu\",\"account\":\"\","
                "\"scriptPubKey\":\"76a914",
                i, i % 4, i % 100);
  std::snprintf(tail, sizeof tail,
                "%040zx88ac\",\"amount\":0.00010000,\"confirmations\":%zu,\"spendable\":true,\"solvable\":true}", i,
                1 + i % 5000);
  return head + std::string(padding, '0') + tail;
}

// A whole HTTP response whose body is {"result":[…outputs…],"error":null,"id":null}, outputs of at
// least `outputBytes` written until the body reaches `bytes`.
std::string unspentAnswer(size_t bytes, size_t outputBytes) {
  std::string body = "{\"result\":[";
  for (size_t i = 0; body.size() < bytes; ++i) {
    if (i) body += ',';
    std::string o = output(i, 0);
    body += o.size() < outputBytes ? output(i, outputBytes - o.size()) : o;
  }
  body += "],\"error\":null,\"id\":null}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void sendAll(int fd, const std::string& out) {
  for (size_t at = 0; at < out.size();) {
    ssize_t w = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return;
    at += static_cast<size_t>(w);
  }
}

// One call on `fd`: read the request whole, answer, close.
void serve(int fd, const std::string& unspent) {
  static const std::string kNull =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 38\r\nConnection: close\r\n\r\n"
      "{\"result\":null,\"error\":null,\"id\":null}";
  std::string in;
  char buf[4096];
  while (!bench::requestComplete(in)) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) {
      close(fd);
      return;
    }
    in.append(buf, static_cast<size_t>(r));
  }
  sendAll(fd, in.find("\"listunspent\"") != std::string::npos ? unspent : kNull);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: unspent_daemon PORT BYTES OUTPUT_BYTES\n");
    return 2;
  }
  const std::string unspent = unspentAnswer(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
  bench::raiseOpenFilesLimit();
  int lfd = bench::listenOnLoopback("unspent_daemon", std::atoi(argv[1]), 0);
  if (lfd < 0) return 1;
  for (;;) {
    int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {  // out of descriptors or an aborted connection: wait it out
      usleep(10000);
      continue;
    }
    std::thread(serve, c, std::cref(unspent)).detach();
  }
}
