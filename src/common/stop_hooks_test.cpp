#include "common/stop_hooks.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(StopHooks, RunOnceLastRegisteredFirst) {
  std::string order;
  common::atOrderlyStop([&] { order += "index;"; });
  common::atOrderlyStop([&] {
    order += "sends;";
    // Registered while the closers run: not run by this stop.
    common::atOrderlyStop([&] { order += "late;"; });
  });
  common::runStopHooks();
  EXPECT_EQ(order, "sends;index;");
  order.clear();
  common::runStopHooks();
  EXPECT_EQ(order, "late;") << "each closer runs once";
}

}  // namespace
