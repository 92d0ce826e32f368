// For the net tests: loopback connections of one io_context whose gateway ends are
// ClientConnections of one thread's set; the client ends never send.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/client_connection.h"

namespace net {

struct ClientConnectionsFixture {
  boost::asio::io_context io;
  ThreadConnections set;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<boost::asio::ip::tcp::socket> clients;
  std::vector<std::shared_ptr<ClientConnection>> conns;

  explicit ClientConnectionsFixture(int count) {
    for (int i = 0; i < count; ++i) {
      clients.emplace_back(io).connect(acceptor.local_endpoint());
      boost::asio::ip::tcp::socket server(io);
      acceptor.accept(server);
      conns.push_back(ClientConnection::open(std::move(server), set, std::chrono::seconds(60)));
    }
  }
  // Whether a read on connection i ends (its socket closed or cancelled under it) within 200 ms.
  bool readEnds(size_t i) {
    std::optional<boost::system::error_code> outcome;
    char byte;
    conns[i]->socket().async_read_some(boost::asio::buffer(&byte, 1),
                                       [&](boost::system::error_code ec, size_t) { outcome = ec; });
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
    return outcome.has_value();
  }
};

}  // namespace net
