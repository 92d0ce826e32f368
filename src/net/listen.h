// Binding a listening socket to a configured address, for both of the gateway's listeners, so
// that they read addresses alike and fail with the same texts.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"

namespace net {

// Opens, binds and listens `acceptor` on `bindAddr` ("host:port", "[v6]:port", ":port" for all
// interfaces, "" for all interfaces on port 80). The error text on failure ("listen tcp
// 127.0.0.1:80: Address already in use"); the acceptor is closed then.
common::Result<void> listenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& bindAddr);

}  // namespace net
