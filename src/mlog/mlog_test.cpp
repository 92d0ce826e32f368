/*
 * Writes real log lines and reads back what arrived, either in a file or, for standard output, in
 * a sink put in place of the process's own. The file tests share a fixture that holds the path,
 * and loggers from New go through owned() so that they are freed when the test ends. One table of
 * awkward byte strings runs through both destinations under the same check, so the two cannot come
 * to escape differently unnoticed.
 */
#include "mlog/mlog.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/output_sink.h"
#include "support/temp_dir.h"

namespace {

// New hands out loggers that live as long as the process; a test frees what it created.
std::unique_ptr<mlog::Logger> owned(mlog::Logger* log) {
  // New returns the default logger when the file cannot be opened; that one is a static object and
  // must not be deleted, so it yields an empty pointer.
  return std::unique_ptr<mlog::Logger>(log == &mlog::DefaultLogger() ? nullptr : log);
}

class LogFile : public ::testing::Test {
 protected:
  // Opens the file afresh on each call, so it sees what was written up to now while the logger
  // still holds its own descriptor. A missing file reads as an empty string.
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testsupport::TempDir dir_{"mlog_test"};
  // Built from dir_, so it must stay declared after it.
  std::string path_ = (dir_.path() / "service.log").string();
};

}  // namespace

TEST_F(LogFile, LevelsDecideWhichLinesAreWritten) {
  // Names match exactly: "debug", "" and "verbose" match none and fall back to DEBUG, which writes
  // both lines. At WARN (2) the Error line (1) passes 2 >= 1, while the Debug line (4) does not.
  struct Case {
    const char* level;
    bool error, debug;
  } cases[] = {{"FATAL", false, false}, {"ERROR", true, false}, {"WARN", true, false}, {"INFO", true, false},
               {"DEBUG", true, true},   {"debug", true, true},  {"", true, true},      {"verbose", true, true}};
  for (const auto& c : cases) {
    // New appends, so lines left by the previous case would otherwise satisfy the searches below.
    std::filesystem::remove(path_);
    auto [log, err] = mlog::New(path_, c.level);
    auto own_log = owned(log);
    ASSERT_EQ(err, "");
    log->Error("e");
    log->Debug("d");
    std::string text = contents();
    EXPECT_EQ(text.find("[ERROR]") != std::string::npos, c.error) << c.level;
    EXPECT_EQ(text.find("[DEBUG]") != std::string::npos, c.debug) << c.level;
    ASSERT_TRUE(log->Close());
  }
}

TEST_F(LogFile, LineFormatNamesLevelCallerFileAndLine) {
  auto [log, err] = mlog::New(path_, "DEBUG");
  auto own_log = owned(log);
  // The expected number is that of the very next line, so nothing may come between this and the
  // call.
  int line = __LINE__ + 1;
  log->Error("InitDriver error.driver name:%s", "LTC");
  log->Debug("a %v b %s");  // placeholders without arguments
  log->Debug("", "x", 5);   // empty format: the arguments separated by blanks
  std::string text = contents();
  std::regex first(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[ERROR\] mlog_test\.cpp:(\d+) InitDriver error\.driver name:LTC\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, first)) << text;
  EXPECT_EQ(m[1], std::to_string(line));
  EXPECT_NE(text.find(" a %!v(MISSING) b %!s(MISSING)\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" x 5\n"), std::string::npos) << text;
  // An empty format already ends its text with a line feed, and the step that ends the line must
  // not add a second.
  EXPECT_EQ(text.find("x 5\n\n"), std::string::npos) << "one line break only";
}

TEST_F(LogFile, AppendsWithMode0644AndReportsOpenErrors) {
  std::ofstream(path_) << "earlier\n";
  ::umask(022);
  auto [log, err] = mlog::New(path_, "ERROR");
  auto own_log = owned(log);
  log->Error("later");
  EXPECT_EQ(contents().rfind("earlier\n", 0), 0u);
  // The first file was created by the ofstream, so its mode says nothing about New; with it gone,
  // New has to create one. The umask of 022 takes no bit from 0644.
  std::filesystem::remove(path_);
  auto [fresh, err2] = mlog::New(path_, "ERROR");
  auto own_fresh = owned(fresh);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);

  // O_CREAT makes the file but not its directory, so the open fails.
  auto [fallback, openErr] = mlog::New((dir_.path() / "missing" / "x.log").string(), "DEBUG");
  EXPECT_EQ(fallback, &mlog::DefaultLogger());
  EXPECT_NE(openErr.find("No such file or directory"), std::string::npos) << openErr;
}

TEST(StandardOutputLog, CloseDoesNothing) {
  auto [log, err] = mlog::New("", "DEBUG");
  auto own_log = owned(log);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(log->Close());
  EXPECT_TRUE(mlog::DefaultLogger().Close());
}

namespace {

using namespace std::string_literals;

// Bytes from outside in a logged value, and what the line shows in their place (an input byte is
// written in octal where a hex escape would take the letter after it).
struct Hostile {
  const char* what;
  std::string in, shown;
};
// The NUL row needs the s suffix, as a string built from a plain literal would end at the NUL. In
// the last two rows one trailing line feed counts as the end of the line: "body\n\n" keeps its
// first as an escape and ends with its second.
const Hostile kHostile[] = {
    {"line feed with a forged line", "x\n2026/01/01 00:00:00 [ERROR] httphandler.cpp:45 err:forged",
     R"(x\n2026/01/01 00:00:00 [ERROR] httphandler.cpp:45 err:forged)"},
    {"carriage return", "a\rb", R"(a\rb)"},
    {"CRLF", "a\r\nb", R"(a\r\nb)"},
    {"tab", "a\tb", R"(a\tb)"},
    {"NUL", "a\0b"s, R"(a\x00b)"},
    {"escape sequence", "\x1b[31mred\x1b[0m\x1b]0;title\a", R"(\x1b[31mred\x1b[0m\x1b]0;title\x07)"},
    {"DEL", "a\177b", R"(a\x7fb)"},
    {"bytes that are never UTF-8", "\xff\xfe", R"(\xff\xfe)"},
    {"overlong slash, two and three bytes", "\xc0\xaf \xe0\x80\xaf", R"(\xc0\xaf \xe0\x80\xaf)"},
    {"overlong NUL", "\xc0\x80", R"(\xc0\x80)"},
    {"truncated character, at the end and before text", "\xe4\xb8 \xe4\xb8", R"(\xe4\xb8 \xe4\xb8)"},
    {"stray continuation byte", "a\200b", R"(a\x80b)"},
    {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
    {"line separator U+2028, paragraph separator U+2029", "a\u2028b\u2029", R"(a\u2028b\u2029)"},
    {"next line U+0085", "a\u0085b", R"(a\u0085b)"},
    {"Chinese text stays", "无权限 发送数字币出错", "无权限 发送数字币出错"},
    {"four-byte character stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"a backslash stays, so JSON escapes read as sent", R"({"a":"x\ny\"z\u4e2d"})", R"({"a":"x\ny\"z\u4e2d"})"},
    {"a trailing line feed is the line's own", "body\n", "body"},
    {"and only one is", "body\n\n", R"(body\n)"},
};

// Lines written to standard output, kept instead.
struct KeptLines : common::OutputSink {
  void writeEscapedLine(std::string_view line) override { text.append(line); }
  std::string text;
};

// The one line `text` must be: a stamp, the DEBUG line of this file at `line`, "read body:" and
// `shown`, then the only line feed.
void expectOneLine(const std::string& text, int line, const Hostile& c) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(text, stamp)) << c.what << ": " << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
  const std::string expected = "[DEBUG] mlog_test.cpp:" + std::to_string(line) + " read body:" + c.shown + "\n";
  // The stamp is 20 characters: 10 for the date, a blank, 8 for the time, a blank. The min keeps
  // substr from throwing on a shorter text, which then fails the comparison instead.
  EXPECT_EQ(text.substr(std::min(text.size(), size_t{20})), expected) << c.what;
}

}  // namespace

TEST_F(LogFile, BytesFromOutsideAreEscapedAndTheLineStaysOne) {
  auto [log, err] = mlog::New(path_, "DEBUG");
  auto own_log = owned(log);
  for (const auto& c : kHostile) {
    // The logger keeps its descriptor through the truncation; because the file was opened with
    // O_APPEND, the next write lands at the new end, offset 0, and leaves no gap.
    std::filesystem::resize_file(path_, 0);
    int line = __LINE__ + 1;
    log->Debug("read body:%v", c.in);
    expectOneLine(contents(), line, c);
  }
}

TEST(StandardOutputLog, BytesFromOutsideAreEscapedAndTheLineStaysOne) {
  auto [log, err] = mlog::New("", "DEBUG");
  auto own_log = owned(log);
  KeptLines kept;
  common::OutputSink* before = common::setOutputSink(&kept);
  for (const auto& c : kHostile) {
    kept.text.clear();
    int line = __LINE__ + 1;
    log->Debug("read body:%v", c.in);
    expectOneLine(kept.text, line, c);
  }
  // The sink is shared by the whole process and kept is local, so the former one must be back
  // before this test returns. The checks above are EXPECTs, which do not return early.
  common::setOutputSink(before);
}

TEST_F(LogFile, ATextLoggedAsTheFormatIsEscapedToo) {
  // Error texts are logged as the format itself, and may quote what a peer sent.
  auto [log, err] = mlog::New(path_, "ERROR");
  auto own_log = owned(log);
  log->Error(std::string("listen: bad\naddress \xff"));
  log->Error("", "x\n", "y\r");  // empty format: the arguments, then the line's own line feed
  std::string text = contents();
  EXPECT_NE(text.find(R"( listen: bad\naddress \xff)"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"( x\n y\r)"
                      "\n"),
            std::string::npos)
      << text;
  // Two calls, two line feeds: the one inside each text was escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}
