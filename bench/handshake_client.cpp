// Stalled TLS handshakes for the benchmark: opens `count` connections to 127.0.0.1:`port`, on each
// either says nothing ("silent") or sends its ClientHello and never answers the server's reply
// ("hello", the server then holds its whole handshake state), prints "held <count>" once all are
// open, and holds them until its standard input closes or `seconds` pass. Then it prints how many
// the gateway had closed meanwhile, and closes the rest by ending.
//
//   handshake_client <port> <count> silent|hello <seconds>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether the peer has closed `fd` (its end of stream, or a reset, is there to read).
bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  // Readable: the server's flight, then perhaps its close. Drain what is there.
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: handshake_client <port> <count> silent|hello <seconds>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const bool hello = std::strcmp(argv[3], "hello") == 0;
  const int seconds = std::atoi(argv[4]);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  struct Held {
    int fd;
    SSL* ssl;
  };
  std::vector<Held> held;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    int fd = connectTo(port);
    if (fd < 0) {
      ++failed;
      continue;
    }
    SSL* ssl = nullptr;
    if (hello) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_set_tlsext_host_name(ssl, "localhost");
      SSL_connect(ssl);  // sends the ClientHello and wants the server's answer, which it never reads
    }
    held.push_back({fd, ssl});
  }
  std::printf("held %zu (%d connects failed)\n", held.size(), failed);
  std::fflush(stdout);

  pollfd in{0, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(&in, 1, 200) > 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
  }
  int closed = 0;
  for (const Held& h : held) closed += closedByPeer(h.fd) ? 1 : 0;
  std::printf("closed by the gateway %d\n", closed);
  std::fflush(stdout);
  return 0;
}
