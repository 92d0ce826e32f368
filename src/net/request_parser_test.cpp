#include "net/request_parser.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <gtest/gtest.h>

#include "net/socket_io.h"

namespace net {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kKept[] = {"X-Parvalink-Key-Id", "X-Parvalink-Nonce"};

// Feeds `bytes` to `parser` as a reader would, arriving in two pieces cut at `cut`: what the parser
// leaves unused stays buffered for the next put. Returns the parser's first error other than
// need_more (none when the message is complete), and leaves in `rest` the bytes after the message.
boost::beast::error_code feed(RequestParser& parser, std::string_view bytes, size_t cut, std::string& rest) {
  parser.eager(true);
  std::string pending;
  const std::string_view pieces[] = {bytes.substr(0, cut), bytes.substr(cut)};
  size_t next = 0;
  while (!parser.is_done() && next < 2) {
    pending.append(pieces[next++]);
    while (!parser.is_done() && !pending.empty()) {
      boost::beast::error_code ec;
      const size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec) return ec;
    }
  }
  if (!parser.is_done()) return http::error::need_more;
  rest = pending;
  for (; next < 2; ++next) rest.append(pieces[next]);
  return {};
}

boost::beast::error_code parseWhole(RequestParser& parser, std::string_view bytes) {
  std::string rest;
  return feed(parser, bytes, bytes.size(), rest);
}

TEST(RequestParser, KeepsWhatTheListenerReadsAndNothingElse) {
  RequestParser parser(kKept);
  const std::string request =
      "POST /parvalink/blockchain/height?x=1 HTTP/1.1\r\nHost: x\r\nUser-Agent: y\r\n"
      "x-parvalink-key-id:  k1 \r\nX-Parvalink-Nonce: n\r\nX-Parvalink-Timestamp: 5\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_FALSE(parseWhole(parser, request));
  EXPECT_EQ(parser.method(), http::verb::post);
  EXPECT_EQ(parser.methodText(), "POST");
  EXPECT_EQ(parser.target(), "/parvalink/blockchain/height?x=1");
  EXPECT_EQ(parser.version(), 11u);
  EXPECT_EQ(parser.kept(0), "k1");  // the name in any case, the value trimmed
  EXPECT_EQ(parser.kept(1), "n");
  EXPECT_FALSE(parser.keptRepeated());
  EXPECT_FALSE(parser.expectsContinue());
  EXPECT_EQ(parser.framing().transferEncodings, 0u);
  EXPECT_TRUE(parser.framing().contentLength);
  EXPECT_TRUE(parser.keep_alive());
  EXPECT_EQ(parser.body(), "{}");

  // A method Beast has no name for is kept as sent: the keyed signature signs it.
  RequestParser odd;
  ASSERT_FALSE(parseWhole(odd, "BREW / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(odd.method(), http::verb::unknown);
  EXPECT_EQ(odd.methodText(), "BREW");
  EXPECT_EQ(odd.version(), 10u);
  EXPECT_FALSE(odd.keep_alive());
}

// The header cases the listener acts on, each as the parser leaves them: an error of its own, or
// the facts the listener's framing checks and keyed headers are judged from.
TEST(RequestParser, FramingCases) {
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\n";
  const std::string longValue(RequestParser::kMaxFieldBytes + 1, 'v');
  struct Case {
    std::string name, header;
    http::error error;  // need_more: none expected
    size_t transferEncodings = 0;
    bool firstCodingChunked = false, contentLength = false, expectsContinue = false, keptRepeated = false;
  } cases[] = {
      {"the same length twice", "Content-Length: 0\r\nContent-Length: 0\r\n", http::error::need_more, 0, false, true},
      {"two different lengths", "Content-Length: 1\r\nContent-Length: 2\r\n", http::error::multiple_content_length},
      {"a length then chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n",
       http::error::bad_transfer_encoding},
      {"chunked then a length", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", http::error::bad_content_length},
      {"an unknown coding with a length", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", http::error::need_more, 1,
       false, true},
      {"a lone chunked, any case", "Transfer-Encoding:  ChUnKeD \r\n", http::error::need_more, 1, true},
      {"two coding fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", http::error::need_more, 2,
       false},
      {"an obs-folded field", "X-Folded: a\r\n b\r\nContent-Length: 0\r\n", http::error::need_more, 0, false, true},
      {"a value too long to store", "X-Long: " + longValue + "\r\n", http::error::header_limit},
      {"a name too long to store", longValue + ": 1\r\n", http::error::header_limit},
      {"Expect: 100-continue", "Expect: 100-Continue\r\nContent-Length: 0\r\n", http::error::need_more, 0, false, true,
       true},
      {"only the first Expect counts", "Expect: x\r\nExpect: 100-continue\r\nContent-Length: 0\r\n",
       http::error::need_more, 0, false, true, false},
      {"a kept header twice", "X-Parvalink-Nonce: a\r\nx-parvalink-nonce: b\r\nContent-Length: 0\r\n",
       http::error::need_more, 0, false, true, false, true},
  };
  for (const Case& c : cases) {
    RequestParser parser(kKept);
    parser.header_limit(1024 * 1024);
    boost::beast::error_code ec;
    const std::string request = head + c.header + "\r\n";
    parser.eager(false);
    parser.put(boost::asio::buffer(request), ec);
    if (c.error != http::error::need_more) {
      EXPECT_EQ(ec, c.error) << c.name;
      continue;
    }
    ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    ASSERT_TRUE(parser.is_header_done()) << c.name;
    EXPECT_EQ(parser.framing().transferEncodings, c.transferEncodings) << c.name;
    EXPECT_EQ(parser.framing().firstCodingChunked, c.firstCodingChunked) << c.name;
    EXPECT_EQ(parser.framing().contentLength, c.contentLength) << c.name;
    EXPECT_EQ(parser.expectsContinue(), c.expectsContinue) << c.name;
    EXPECT_EQ(parser.keptRepeated(), c.keptRepeated) << c.name;
  }
  // The first of a repeated kept header is the one kept.
  RequestParser twice(kKept);
  ASSERT_FALSE(parseWhole(twice, head + "X-Parvalink-Nonce: a\r\nX-Parvalink-Nonce: b\r\n\r\n"));
  EXPECT_EQ(twice.kept(1), "a");
}

TEST(RequestParser, AHeaderOverItsLimitIsRefused) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  RequestParser fits;
  fits.header_limit(static_cast<std::uint32_t>(request.size()));
  EXPECT_FALSE(parseWhole(fits, request));
  RequestParser over;
  over.header_limit(static_cast<std::uint32_t>(request.size() - 100));
  EXPECT_EQ(parseWhole(over, request), http::error::header_limit);
}

// Two pipelined requests, the first chunked, however the bytes are cut: each is read whole and
// alike, and the second begins exactly where the first ends.
TEST(RequestParser, PipelinedRequestsSplitAtEveryByte) {
  const std::string first =
      "POST /a HTTP/1.1\r\nHost: x\r\nX-Parvalink-Key-Id: k\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\n{\"a\r\n2;ext=1\r\n\":\r\n1\r\n1\r\n1\r\n}\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string second = "GET /b HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string both = first + second;
  for (size_t cut = 0; cut <= both.size(); ++cut) {
    RequestParser one(kKept);
    std::string rest;
    ASSERT_FALSE(feed(one, both, cut, rest)) << "cut at " << cut;
    EXPECT_EQ(one.target(), "/a") << cut;
    EXPECT_EQ(one.body(), R"({"a":1})") << cut;
    EXPECT_EQ(one.kept(0), "k") << cut;
    EXPECT_TRUE(one.keep_alive()) << cut;
    ASSERT_EQ(rest, second) << cut;
    RequestParser two(kKept);
    ASSERT_FALSE(parseWhole(two, rest)) << cut;
    EXPECT_EQ(two.target(), "/b") << cut;
    EXPECT_EQ(two.body(), "{}") << cut;
    EXPECT_FALSE(two.kept(0)) << cut;
    EXPECT_FALSE(two.keep_alive()) << cut;
  }
}

// What the parser takes of a body counts for the reader's bound (the body budget) also when the
// bytes end inside the next chunk's size line, where the parser takes whole chunks and asks for
// more: a client cutting every read there must not grow its body unseen.
TEST(ParseBuffered, EveryBodyByteTakenIsShownToTheBoundAlsoWhenMoreIsNeeded) {
  RequestParser parser(kKept);
  boost::beast::flat_buffer buffer;
  auto append = [&buffer](std::string_view bytes) {
    auto space = buffer.prepare(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
  };
  append("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  boost::beast::error_code ec;
  auto headerDone = [](const RequestParser& p) { return p.is_header_done(); };
  socket_io::NoGrowthCheck none;
  parser.eager(false);
  ASSERT_TRUE(socket_io::parseBuffered(buffer, parser, headerDone, ec, none)) << ec.message();
  parser.eager(true);
  size_t shown = 0;
  auto bound = [&shown](const RequestParser& p) {
    shown = p.body().size();
    return boost::beast::error_code();
  };
  auto bodyDone = [](const RequestParser& p) { return p.is_done(); };
  for (int read = 1; read <= 3; ++read) {
    append("10\r\n0123456789abcdef\r\n10\r\n0123456789abcdef\r\n1");
    EXPECT_FALSE(socket_io::parseBuffered(buffer, parser, bodyDone, ec, bound));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(shown, 48u * (read - 1) + 32) << "read " << read;
    append("0\r\n0123456789abcdef\r\n");  // the cut size line's end, and its chunk
    EXPECT_FALSE(socket_io::parseBuffered(buffer, parser, bodyDone, ec, bound));
    EXPECT_EQ(shown, 48u * read) << "read " << read;
  }
}

}  // namespace
}  // namespace net
