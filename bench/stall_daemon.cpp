// stall_daemon [PORT]
//
// A coin daemon that never answers the block count: for measuring what thousands of requests
// waiting on a stalled daemon cost the gateway. It listens on 127.0.0.1:PORT (0: a free port,
// printed as the first line on standard output), answers every other call at once with
// {"result":null,"error":null,"id":null} (so the gateway's set-up completes) and holds every
// "getblockcount" call open. SIGUSR1 closes every held connection without an answer (the gateway
// then replies with its daemon-failure code); SIGTERM or SIGINT end the program. Standard error
// gets "held N" whenever the count of held calls reaches a multiple of 1000.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "loopback.h"

namespace {

struct Conn {
  std::string in;
  bool held = false;
};

}  // namespace

int main(int argc, char** argv) {
  bench::raiseOpenFilesLimit();
  int lfd = bench::listenOnLoopback("stall_daemon", argc > 1 ? std::atoi(argv[1]) : 0, SOCK_NONBLOCK);
  if (lfd < 0) return 1;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int sfd = signalfd(-1, &signals, SFD_CLOEXEC);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  ev.data.fd = sfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &ev);

  static const std::string kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 38\r\nConnection: close\r\n\r\n"
      "{\"result\":null,\"error\":null,\"id\":null}";
  std::unordered_map<int, Conn> conns;
  size_t held = 0;
  auto drop = [&](int fd) {
    if (conns[fd].held) --held;
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns.erase(fd);
  };

  epoll_event events[256];
  for (;;) {
    int n = epoll_wait(ep, events, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == sfd) {
        signalfd_siginfo info{};
        if (read(sfd, &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo != SIGUSR1) return 0;
        std::fprintf(stderr, "releasing %zu\n", held);
        for (auto it = conns.begin(); it != conns.end();) {
          int cfd = it->first;
          bool wasHeld = it->second.held;
          ++it;
          if (wasHeld) drop(cfd);
        }
        continue;
      }
      if (fd == lfd) {
        bench::acceptAll(ep, lfd, [&](int c) { conns[c]; });
        continue;
      }
      Conn& c = conns[fd];
      char buf[4096];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) {
        drop(fd);
        continue;
      }
      if (c.held) continue;  // a held call's connection stays as it is
      c.in.append(buf, static_cast<size_t>(r));
      if (!bench::requestComplete(c.in)) continue;
      if (c.in.find("\"getblockcount\"") != std::string::npos) {
        c.held = true;
        if (++held % 1000 == 0) std::fprintf(stderr, "held %zu\n", held);
        continue;
      }
      ssize_t w = write(fd, kAnswer.data(), kAnswer.size());
      (void)w;
      drop(fd);
    }
  }
}
