// The metrics' own pieces: the exposition writer's escaping and numbers, the registry's series and
// families, histograms' cumulative buckets, counters summed across threads.
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace metrics {
namespace {

// In a label value the backslash, the double quote and the newline are escaped, while UTF-8 bytes
// pass through unchanged.
TEST(Exposition, LabelValuesAndHelpAreEscaped) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"plain", "plain"},
      {R"(back\slash)", R"(back\\slash)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"ünï", "ünï"},
  };
  for (const Case& c : cases) EXPECT_EQ(labelText({{"v", c.value}}), "{v=\"" + c.written + "\"}") << c.value;
  EXPECT_EQ(labelText({}), "");
  EXPECT_EQ(labelText({{"a", "1"}}, "0.5"), R"({a="1",le="0.5"})");
  std::string header;
  // Help text differs from label values: backslash and newline are escaped, but the quotes stay
  // bare.
  appendHeader(header, "x_total", "a \\ b\nc \"q\"", "counter");
  EXPECT_EQ(header, "# HELP x_total a \\\\ b\\nc \"q\"\n# TYPE x_total counter\n");
}

TEST(Exposition, NumbersReadBack) {
  EXPECT_EQ(numberText(0.0005), "0.0005");
  EXPECT_EQ(numberText(2.5), "2.5");
  EXPECT_EQ(numberText(1e21), "1e+21");
  EXPECT_EQ(numberText(std::nan("")), "NaN");
  EXPECT_EQ(numberText(1.0 / 0.0), "+Inf");
  EXPECT_EQ(numberText(-1.0 / 0.0), "-Inf");
}

// A repeated name and label set must give back the same pointer, so that separate callers add to
// one series.
TEST(Registry, SeriesAreMadeOncePerLabelSetAndTypesDoNotMix) {
  Registry r;
  Counter* a = r.counter("t_total", "help", {{"k", "1"}});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(r.counter("t_total", "help", {{"k", "1"}}), a);
  Counter* b = r.counter("t_total", "help", {{"k", "2"}});
  EXPECT_NE(b, a);
  // Refused although the empty label set is new to the family: the type belongs to the name, not
  // to the series.
  EXPECT_EQ(r.gauge("t_total", "help", {}), nullptr);
  EXPECT_FALSE(r.gaugeFunction("t_total", "help", {}, [] { return 1.0; }));
  a->add(3);
  b->add();
  EXPECT_EQ(r.render(), "# HELP t_total help\n# TYPE t_total counter\nt_total{k=\"1\"} 3\nt_total{k=\"2\"} 1\n");
}

TEST(Registry, GaugeFunctionsAreReadAtEachScrapeAndNaNLeavesTheSeriesOut) {
  Registry r;
  double value = 1;
  r.gaugeFunction("g", "help", {{"coin", "LTC"}}, [&value] { return value; });
  EXPECT_NE(r.render().find("g{coin=\"LTC\"} 1\n"), std::string::npos);
  value = 7.5;
  EXPECT_NE(r.render().find("g{coin=\"LTC\"} 7.5\n"), std::string::npos);
  // NaN drops the sample but not the family's header, so the test looks for the sample line and
  // not for empty output.
  value = std::nan("");
  EXPECT_EQ(r.render().find("g{coin"), std::string::npos);
}

TEST(Registry, HistogramBucketsAreCumulativeWithSumAndCount) {
  Registry r;
  const double bounds[] = {0.001, 0.01, 0.1};
  Histogram* h = r.histogram("d_seconds", "help", bounds, {{"p", "x"}});
  using std::chrono::microseconds;
  // Bounds are inclusive: 500 and 1000 microseconds both fall under 0.001, 5000 joins them under
  // 0.01, and 200000 is beyond the last bound and shows in +Inf alone. The sum is 0.0005 + 0.001 +
  // 0.005 + 0.2 = 0.2065 seconds.
  for (auto d : {microseconds(500), microseconds(1000), microseconds(5000), microseconds(200000)}) h->observe(d);
  const std::string expected =
      "# HELP d_seconds help\n# TYPE d_seconds histogram\n"
      "d_seconds_bucket{p=\"x\",le=\"0.001\"} 2\n"
      "d_seconds_bucket{p=\"x\",le=\"0.01\"} 3\n"
      "d_seconds_bucket{p=\"x\",le=\"0.1\"} 3\n"
      "d_seconds_bucket{p=\"x\",le=\"+Inf\"} 4\n"
      "d_seconds_sum{p=\"x\"} 0.2065\n"
      "d_seconds_count{p=\"x\"} 4\n";
  EXPECT_EQ(r.render(), expected);
}

TEST(Counter, AddsFromManyThreadsAreAllCounted) {
  Counter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t)
    threads.emplace_back([&c] {
      for (int i = 0; i < 10000; ++i) c.add();
    });
  // Joining first makes the total final before it is read: 24 threads of 10000 adds give 240000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.value(), 240000u);
}

}  // namespace
}  // namespace metrics
