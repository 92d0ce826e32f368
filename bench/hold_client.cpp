// hold_client PORT COUNT BODYFILE PATH TIMEOUT_S [EXPECT]
//
// Puts COUNT requests in flight at once on the gateway at 127.0.0.1:PORT: COUNT connections, each
// sending one POST of PATH with the body read from BODYFILE, none waiting for the others. Prints
// "sent N" on standard output once every request is written, then waits (at most TIMEOUT_S
// seconds in all) for the replies and prints one line:
//   replies R code31 A height B other C failed F
// where `height` counts {"errcode":0,"height":…} replies, `code31` the daemon-failure reply,
// `other` any other reply and `failed` connections that ended without a reply. With EXPECT, the line
// ends with " expected E", the replies whose body begins with EXPECT, and the exit status is 0 when
// every request got such a reply; without it, 0 when every request got a reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"

namespace {

struct Conn {
  int fd = -1;
  size_t sent = 0;
  std::string in;
  bool done = false;
};

// The body of a whole HTTP response in `in`, or nullptr-like false while incomplete.
bool responseBody(const std::string& in, std::string& body) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t at = in.find("Content-Length:");
  if (at == std::string::npos || at > end) at = in.find("content-length:");
  if (at == std::string::npos || at > end) return false;
  size_t length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
  if (in.size() < end + 4 + length) return false;
  body = in.substr(end + 4, length);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: hold_client PORT COUNT BODYFILE PATH TIMEOUT_S [EXPECT]\n");
    return 2;
  }
  bench::raiseOpenFilesLimit();
  const char* expect = argc == 7 ? argv[6] : nullptr;

  int port = std::atoi(argv[1]);
  size_t count = std::strtoul(argv[2], nullptr, 10);
  std::ifstream f(argv[3]);
  std::stringstream s;
  s << f.rdbuf();
  std::string body = s.str();
  std::string request = std::string("POST ") + argv[4] +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[5]));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int ep = epoll_create1(0);
  std::vector<Conn> conns(count);
  size_t failed = 0, sentAll = 0, unsent = count, finished = 0, code31 = 0, height = 0, other = 0, expected = 0;
  for (size_t i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
      if (fd >= 0) close(fd);
      conns[i].done = true;
      ++failed, ++finished, --unsent;
      continue;
    }
    conns[i].fd = fd;
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  auto finish = [&](Conn& c) {
    if (c.sent < request.size()) --unsent;
    c.done = true;
    ++finished;
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
  };

  bool announced = false;
  std::vector<epoll_event> events(1024);
  while (finished < count && std::chrono::steady_clock::now() < deadline) {
    if (!announced && unsent == 0) {
      std::printf("sent %zu\n", sentAll);
      std::fflush(stdout);
      announced = true;
    }
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      Conn& c = conns[events[k].data.u64];
      if (c.done) continue;
      if ((events[k].events & EPOLLOUT) && c.sent < request.size()) {
        ssize_t w = send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += static_cast<size_t>(w);
        if (c.sent == request.size()) {
          ++sentAll, --unsent;
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.u64 = events[k].data.u64;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        } else if (w < 0 && errno != EAGAIN) {
          // The gateway may have answered before taking the whole body and closed: a reply that
          // arrived still counts, so the read below decides.
          events[k].events |= EPOLLERR;
        }
      }
      if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        char buf[4096];
        ssize_t r = recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) c.in.append(buf, static_cast<size_t>(r));
        std::string reply;
        if (responseBody(c.in, reply)) {
          if (expect && reply.starts_with(expect)) ++expected;
          if (reply.find("\"errcode\":31") != std::string::npos)
            ++code31;
          else if (reply.find("\"errcode\":0,\"height\":") != std::string::npos)
            ++height;
          else
            ++other;
          finish(c);
        } else if (r == 0 || (r < 0 && errno != EAGAIN)) {
          ++failed;
          finish(c);
        }
      }
    }
  }
  if (!announced) std::printf("sent %zu\n", sentAll);
  size_t replies = code31 + height + other;
  std::printf("replies %zu code31 %zu height %zu other %zu failed %zu", replies, code31, height, other,
              failed + (count - finished));
  if (!expect) {
    std::printf("\n");
    return replies == count ? 0 : 1;
  }
  std::printf(" expected %zu\n", expected);
  return expected == count ? 0 : 1;
}
