/*
 * Turns an address string into a listening socket in one blocking pass: split off the port,
 * resolve the host, then open, configure, bind and listen on the first endpoint found, with no try
 * at later ones.
 */
#include "net/listen.h"

#include <boost/asio/ip/v6_only.hpp>

namespace net {

using tcp = boost::asio::ip::tcp;

common::Result<void> listenOn(tcp::acceptor& a, const std::string& bindAddr) {
  std::string addr = bindAddr.empty() ? ":80" : bindAddr;
  // The last colon splits, so "[::1]:80" gives host "[::1]" and service "80", and the brackets
  // come off below.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return common::fail("listen tcp " + addr + ": address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon), service = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  tcp::resolver resolver(a.get_executor());
  auto results = resolver.resolve(host.empty() ? "::" : host, service,
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec && host.empty()) results = resolver.resolve("0.0.0.0", service, tcp::resolver::passive, ec);
  if (ec || results.empty()) return common::fail("listen tcp " + addr + ": " + (ec ? ec.message() : "no address"));
  tcp::endpoint endpoint = results.begin()->endpoint();
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(boost::asio::socket_base::reuse_address(true), ec);
  // Must come before bind. With v6_only off, the "::" socket takes IPv4 clients too.
  if (!ec && endpoint.protocol() == tcp::v6() && host.empty()) a.set_option(boost::asio::ip::v6_only(false), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(boost::asio::socket_base::max_listen_connections, ec);
  // Each step above runs only while ec is clear, so ec holds the first failure; closing with a
  // separate code keeps it for the message.
  if (ec) {
    boost::system::error_code ignored;
    a.close(ignored);
    return common::fail("listen tcp " + addr + ": " + ec.message());
  }
  return {};
}

}  // namespace net
