// The short names by which the HTTP code (the API and metrics listeners, the webhook sender)
// writes Boost.Asio and Beast, and the completion token of its awaited operations. A file says
// `using namespace net::asio_names;` inside its own namespace.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace net::asio_names {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// An awaited operation hands back its error code with its result instead of throwing it.
inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

}  // namespace net::asio_names
