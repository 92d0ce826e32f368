// The trace line: field order, the caller's place, one line per call.
#include <regex>

#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"
#include "coin/trace_log.h"
#include "common/located.h"

namespace drivertest {
namespace {

TEST(TraceLog, LineJoinsSixFieldsWithBarsAndNamesTheCaller) {
  coin::TraceLog log("lite package");
  testsupport::CapturedOutput captured;
  const unsigned line = __LINE__ + 1;  // the next line's, however the statement is laid out
  log.LOG("ERROR", "lite GetBalance err:%v", "connection refused");
  log.LOG("DEBUG", "no values");
  std::string out = captured.take();
  std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|ERROR\|lite package\|driver_trace_test\.cpp\|(\d+)\|lite GetBalance err:connection refused\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|DEBUG\|lite package\|driver_trace_test\.cpp\|\d+\|no values\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, shape)) << out;
  EXPECT_EQ(m[1], std::to_string(line));
}

TEST(TraceLog, FieldsAreWrittenAsGiven) {
  EXPECT_EQ(coin::TraceLog::line("2024-01-02 03:04:05", "ERROR", "zcash package", "/a/b/op_height.cpp", 17,
                                 "zcash  get current block count error:x"),
            "2024-01-02 03:04:05|ERROR|zcash package|op_height.cpp|17|zcash  get current block count error:x\n");
  EXPECT_EQ(common::baseName("plain.cpp"), "plain.cpp");
}

TEST(TraceLog, DriverLinesNameTheOperationFileAndTheCoinPackage) {
  testsupport::FakeDaemon daemon;
  daemon.on("getblockcount", testsupport::Answer::error(-1, "x"));
  const std::pair<const char*, const char*> labels[] = {
      {"BTC", "bitcoin package"}, {"BCC", "bucash package"}, {"LTC", "lite package"}, {"ZEC", "zcash package"}};
  for (auto [type, label] : labels) {
    const CoinCase& c = coinCase(type);
    writeCoinFile(c, coinToml(c, daemon.port()));
    auto d = c.make();
    testsupport::CapturedOutput captured;
    run(d->initconfig());
    run(d->ChainHeight(body("{}")));
    auto t = traces(captured.take());
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().label, label);
    EXPECT_EQ(t.back().file, "op_height.cpp");
  }
}

}  // namespace
}  // namespace drivertest
