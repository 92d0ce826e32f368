// hook_receiver [ok|hold]
//
// A webhook receiver fast enough not to be what a delivery benchmark measures: one thread with an
// epoll loop on 127.0.0.1 (the port printed first on standard output). "ok" (the default) answers
// every whole request 200 with an empty body at once, keeping the connection alive unless the
// request asked to close it, so fresh and kept-alive connections both serve, and prints the Unix
// time of each answer (seconds, to the microsecond) as a line of its own after the port: line
// n + 1 is the n-th answer's, flushed whenever the receiver is idle for 10 ms. "hold" reads
// requests and never answers, keeping each connection open until its client closes it (an
// endpoint that takes deliveries and never replies). SIGTERM or SIGINT end it.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "loopback.h"

namespace {

constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr char kAnswerClosing[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The length of the first whole request in `in`, 0 while it is not whole.
size_t wholeRequest(const std::string& in) {
  if (!bench::requestComplete(in)) return 0;
  const size_t end = in.find("\r\n\r\n");
  size_t length = 0;
  for (const char* key : {"Content-Length:", "content-length:"})
    if (size_t at = in.find(key); at != std::string::npos && at < end)
      length = std::strtoul(in.c_str() + at + std::strlen(key), nullptr, 10);
  return end + 4 + length;
}

}  // namespace

int main(int argc, char** argv) {
  bench::raiseOpenFilesLimit();
  static char out[1 << 20];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  const bool hold = argc > 1 && std::strcmp(argv[1], "hold") == 0;
  const int lfd = bench::listenOnLoopback("hook_receiver", 0, SOCK_NONBLOCK);
  if (lfd < 0) return 1;
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::unordered_map<int, std::string> pending;  // bytes read and not yet a whole request, by socket
  epoll_event ready[256];
  char buf[65536];
  for (;;) {
    const int n = epoll_wait(ep, ready, 256, 10);
    if (n == 0) std::fflush(stdout);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == lfd) {
        bench::acceptAll(ep, lfd, [&](int c) { pending[c]; });
        continue;
      }
      std::string& in = pending[fd];
      bool closed = false;
      for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
          if (!hold) in.append(buf, static_cast<size_t>(got));
          continue;
        }
        closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      while (!closed && !hold) {
        const size_t whole = wholeRequest(in);
        if (whole == 0) break;
        const bool closing = in.substr(0, whole).find("Connection: close") != std::string::npos ||
                             in.substr(0, whole).find("connection: close") != std::string::npos;
        in.erase(0, whole);
        const char* answer = closing ? kAnswerClosing : kAnswer;
        const size_t size = closing ? sizeof kAnswerClosing - 1 : sizeof kAnswer - 1;
        // The answer is small enough for any socket's room: it is written at once or not at all.
        if (::send(fd, answer, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size) || closing) closed = true;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
      }
      if (closed) {
        ::close(fd);  // also leaves the epoll set
        pending.erase(fd);
      }
    }
  }
}
