#include "common/output_sink.h"

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Standard output, as the product has it, redirected to a pipe for the test's duration.
class StandardOutputOnAPipe {
 public:
  StandardOutputOnAPipe() {
    EXPECT_EQ(::pipe(ends_), 0);
    saved_ = ::dup(1);
    ::dup2(ends_[1], 1);
  }
  ~StandardOutputOnAPipe() { restore(); }
  // Puts standard output back and returns everything written to it meanwhile.
  std::string finish() {
    restore();
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    ::close(ends_[0]);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(ends_[1]);
    saved_ = -1;
  }
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(OutputSink, LinesFromManyThreadsReachStandardOutputWhole) {
  constexpr int kThreads = 8, kLines = 100;
  // Lines long enough that a line written in pieces would show torn, few enough (40 KB) that the
  // pipe holds them all while nobody reads it.
  const std::string padding(40, '.');
  StandardOutputOnAPipe out;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) common::printLine("thread " + std::to_string(t) + " " + padding);
    });
  for (auto& w : writers) w.join();
  std::istringstream lines(out.finish());
  std::map<std::string, int> seen;
  for (std::string line; std::getline(lines, line);) ++seen[line];
  std::map<std::string, int> expected;
  for (int t = 0; t < kThreads; ++t) expected["thread " + std::to_string(t) + " " + padding] = kLines;
  EXPECT_EQ(seen, expected);
}

TEST(OutputSink, AnInstalledSinkTakesEveryLineUntilItIsReplaced) {
  struct Kept : common::OutputSink {
    void writeEscapedLine(std::string_view line) override { text.append(line); }
    std::string text;
  } kept;
  common::OutputSink* before = common::setOutputSink(&kept);
  common::printLine("first");
  common::printLine("");
  common::outputSink().writeLine("as it is\n");
  EXPECT_EQ(common::setOutputSink(before), &kept);
  EXPECT_EQ(kept.text, "first\n\nas it is\n");
  // Installing nothing puts the standard-output sink back.
  common::setOutputSink(nullptr);
  EXPECT_NE(dynamic_cast<common::StandardOutputSink*>(&common::outputSink()), nullptr);
  common::setOutputSink(before);
}

TEST(OutputSink, EveryWayInWritesOneEscapedLine) {
  struct Kept : common::OutputSink {
    void writeEscapedLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
  } kept;
  common::OutputSink* before = common::setOutputSink(&kept);
  common::printLine("daemon said: bad\n2026-01-01 00:00:00|ERROR|forged");
  common::outputSink().writeLine("trace|\xff\xfe|cut\n");
  common::outputSink().writeLine("no line feed");
  common::setOutputSink(before);
  EXPECT_EQ(kept.lines, (std::vector<std::string>{"daemon said: bad\\n2026-01-01 00:00:00|ERROR|forged\n",
                                                  "trace|\\xff\\xfe|cut\n", "no line feed\n"}));
}

}  // namespace
