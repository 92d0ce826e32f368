// A small blocking HTTP/1.1 client over POSIX sockets: one POST per connection, over http or
// https (tls_session.h: the gateway's certificate and host name always verified).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_args.h"
#include "common/result.h"

namespace cli {

struct HttpReply {
  int status = 0;
  std::string body;
};

// Resolves the endpoint's host (IPv4 or IPv6), connects, sends `body` to `path` with
// Content-Type: application/json, Connection: close and `headers`, and reads the whole reply
// (Content-Length, chunked, or up to the end of the connection). Each send and receive waits at most `timeout`.
// The error names the URL and the system's reason, e.g.
// "cannot reach http://127.0.0.1:8080: connect: Connection refused".
common::Result<HttpReply> httpPost(const Endpoint& endpoint, const std::string& path, const std::string& body,
                                   std::chrono::seconds timeout,
                                   const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace cli
