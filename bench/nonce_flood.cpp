// A flood of keyed chain-height requests, each under a nonce of its own, over kept-alive loopback
// connections: what the gateway's nonce memory grows to, and that it stops growing at its cap.
//
//   nonce_flood PORT KEY_ID SECRET REQUESTS CONNECTIONS SECONDS
//
// Prints "accepted N refused M other K": accepted requests pass the signature check (the gateway
// has no driver for the coin, so they answer code 9 without a daemon call); refused ones answer
// code 3 (the nonce memory is full). Stops after REQUESTS requests or SECONDS seconds.
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "loopback.h"
#include "signing/request_mac.h"

namespace {

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: nonce_flood PORT KEY_ID SECRET REQUESTS CONNECTIONS SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string keyId = argv[2], secret = argv[3];
  const long requests = std::atol(argv[4]);
  const int connections = std::atoi(argv[5]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[6]));
  const std::string path = "/parvalink/blockchain/height", body = R"({"cointype":"NONE"})";
  std::atomic<long> next{0}, accepted{0}, refused{0}, other{0};

  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      int fd = connectLoopback(port);
      if (fd < 0) return;
      std::string in;
      char buf[4096];
      for (long i; (i = next++) < requests && std::chrono::steady_clock::now() < deadline;) {
        // 64 characters, the longest a nonce may be: the memory must not depend on it.
        std::string nonce = "flood-" + std::to_string(c) + "-" + std::to_string(i) + "-";
        nonce.resize(64, 'x');
        std::string ts = std::to_string(std::time(nullptr));
        std::string mac = auth::requestMac(secret, "POST", path, ts, nonce, body);
        std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nX-Parvalink-Key-Id: " + keyId + "\r\nX-Parvalink-Timestamp: " + ts +
            "\r\nX-Parvalink-Nonce: " + nonce + "\r\nX-Parvalink-Signature: " + mac + "\r\n\r\n" + body;
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
        in.clear();
        while (!bench::requestComplete(in)) {
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<size_t>(n));
        }
        if (in.find("\"errcode\":9,") != std::string::npos)
          ++accepted;
        else if (in.find("\"errcode\":3,") != std::string::npos)
          ++refused;
        else
          ++other;
        if (!bench::requestComplete(in)) break;
      }
      close(fd);
    });
  for (auto& t : threads) t.join();
  std::printf("accepted %ld refused %ld other %ld\n", accepted.load(), refused.load(), other.load());
  return 0;
}
