// What the bench's helper programs share: the open-files limit raised for thousands of sockets, a
// listener on 127.0.0.1 only, and telling when a request read so far is whole.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

// The soft limit raised to the hard one: the held case opens a socket per request.
inline void raiseOpenFilesLimit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

// A socket listening on 127.0.0.1:port (0: a free port), opened with `socketFlags` (SOCK_NONBLOCK
// for an event loop). The port is printed as the first line on standard output, so that the bench
// can read it. -1 when it cannot listen (the reason on standard error, prefixed with `name`).
inline int listenOnLoopback(const char* name, int port, int socketFlags) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8192) != 0) {
    std::fprintf(stderr, "%s: listen: %s\n", name, std::strerror(errno));
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  return fd;
}

// Accepts every connection waiting on the non-blocking listener `lfd`, each one non-blocking and
// watched by the epoll set `ep` for input and for its peer's close, and tells `accepted` of each.
template <class Accepted>
void acceptAll(int ep, int lfd, Accepted accepted) {
  for (;;) {
    const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c;
    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
    accepted(c);
  }
}

// True once `in` holds a whole request (header plus Content-Length bytes of body).
inline bool requestComplete(const std::string& in) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t length = 0;
  for (const char* key : {"Content-Length:", "content-length:"}) {
    size_t at = in.find(key);
    if (at != std::string::npos && at < end) length = std::strtoul(in.c_str() + at + std::strlen(key), nullptr, 10);
  }
  return in.size() >= end + 4 + length;
}

}  // namespace bench
