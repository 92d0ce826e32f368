/*
 * Builds each reply twice, through textReplyBytes and through textReply plus Beast's stream
 * output, and compares the strings, so that neither renderer can change its bytes alone.
 */
#include "net/text_reply.h"

#include <sstream>

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

namespace {

namespace http = boost::beast::http;

std::string serialized(const http::response<http::string_body>& res) {
  std::ostringstream out;
  out << res;
  return out.str();
}

// The rendered bytes are what Beast writes for the same reply, in every form the listeners send.
TEST(TextReplyBytes, AreTheSerializersBytes) {
  // Version and keep-alive are crossed because the Connection line depends on both: 1.1 with false
  // and 1.0 with true write one, the other two pairs none.
  for (unsigned version : {10u, 11u})
    for (http::status status :
         {http::status::ok, http::status::moved_permanently, http::status::bad_request, http::status::not_found,
          http::status::uri_too_long, http::status::request_header_fields_too_large,
          http::status::internal_server_error, http::status::service_unavailable})
      for (bool keepAlive : {true, false})
        for (std::string body :
             {std::string(), std::string(R"({"errcode":0,"height":123})"), std::string(70000, 'x')}) {
          // EXPECT_EQ lets the loops go on after a mismatch; this trace tells which combination
          // failed.
          SCOPED_TRACE(testing::Message()
                       << version << " " << static_cast<unsigned>(status) << " " << keepAlive << " " << body.size());
          EXPECT_EQ(net::textReplyBytes(version, status, "text/plain; charset=utf-8", body, keepAlive),
                    serialized(net::textReply(version, status, "text/plain; charset=utf-8", body, keepAlive)));
        }
}

}  // namespace
