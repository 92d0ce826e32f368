// What strangers' bytes can do to the logs, end to end: the real binary at DEBUG, its service log
// in a file, its trace lines on standard output, and a fake daemon for the messages it relays.
// Whatever a request or a daemon sends, each line the gateway writes stays one line.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/routes.h"

using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines of `text` that contain `part`.
size_t linesWith(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (const auto& line : linesOf(text)) n += line.find(part) != std::string::npos;
  return n;
}

bool hasRawByte(const std::string& text, unsigned char byte) {
  return text.find(static_cast<char>(byte)) != std::string::npos;
}

// The whole service log, once the request's last line ("send resp:") is in it.
std::string serviceLogAfter(const Gateway& gw, size_t sendRespLines) {
  const std::string path = gw.dir() + "/service.log";
  std::string log;
  for (int tries = 0; tries < 200; ++tries) {  // the line is written before the reply; at most 2 s
    log = testsupport::readFile(path);
    if (linesWith(log, "send resp:") >= sendRespLines) break;
    ::usleep(10'000);
  }
  return log;
}

}  // namespace

TEST(ServiceLog, AnUnsignedBodyWithALineFeedWritesNoSecondLine) {
  Gateway::Options o;
  o.logPath = "service.log";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  // A raw control character makes the body malformed JSON; a clean malformed body first, for the
  // lines one such request writes.
  const std::string refused = R"({"errcode":4,"msg":"格式错误"})";
  const size_t startUpLines = linesOf(testsupport::readFile(gw.dir() + "/service.log")).size();
  ASSERT_EQ(gw.post(testsupport::kHeight, R"({"timestamp":"1","signature":"x","memo":"plain")").body, refused);
  const size_t cleanLines = linesOf(serviceLogAfter(gw, 1)).size() - startUpLines;

  const std::string forged = "2026/01/01 00:00:00 [ERROR] httphandler.cpp:45 err:forged";
  const std::string hostile = "{\"timestamp\":\"1\",\"signature\":\"x\",\"memo\":\"a\n" + forged + "\r\n\xff\xfe\"}";
  ASSERT_EQ(gw.post(testsupport::kHeight, hostile).body, refused);
  const std::string log = serviceLogAfter(gw, 2);
  const std::vector<std::string> lines = linesOf(log);

  EXPECT_EQ(lines.size(), startUpLines + 2 * cleanLines)
      << "the hostile request wrote as many lines as the clean one:\n"
      << log;
  EXPECT_EQ(linesWith(log, "err:forged"), 1u) << log;
  EXPECT_EQ(
      linesWith(log, R"(read body:{"timestamp":"1","signature":"******","memo":"a\n)" + forged + R"(\r\n\xff\xfe"})"),
      1u)
      << log;
  EXPECT_FALSE(hasRawByte(log, 0xff) || hasRawByte(log, 0xfe) || hasRawByte(log, '\r')) << log;
  // Every line is one of the gateway's: its stamp, level and source place at the start.
  const std::regex ours(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[(ERROR|DEBUG|INFO|WARN)\] [a-z_]+\.cpp:\d+ .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, ours)) << line;
  // The system's own Chinese text is written as it is.
  EXPECT_EQ(linesWith(log, "send resp:" + refused), 2u) << log;
}

TEST(TraceLog, ADaemonMessageWithALineFeedStaysInItsLine) {
  FakeDaemon lite;
  const std::string forged = "2026-01-01 00:00:00|ERROR|forged";
  lite.on("getblockcount", Answer::error(-8, "bad\n" + forged + "\x1b[2J"));
  Gateway::Options o;
  testsupport::addCoinFile(o, "LTC", lite.port());
  o.types = R"(["LTC"])";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  gw.signedPost(testsupport::kHeight, testsupport::kLite);
  ASSERT_TRUE(gw.waitForOutput("get current block count error:", std::chrono::seconds(5))) << gw.stdoutText();
  const std::string out = gw.stdoutText();
  EXPECT_EQ(linesWith(out, R"(bad\n)" + forged + R"(\x1b[2J)"), 1u) << out;
  for (const auto& line : linesOf(out))
    EXPECT_NE(line.rfind(forged, 0), 0u) << "a line of the daemon's making:\n" << out;
  EXPECT_FALSE(hasRawByte(out, 0x1b)) << out;
}
