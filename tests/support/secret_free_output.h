// A fixture for tests of code that handles a secret and prints through common::outputSink():
// what it prints is captured for the whole test, must never show the secret, and is shown beside
// a failure.
//
//   class RpcClientTest : public testsupport::SecretFreeOutputTest {
//    protected:
//     RpcClientTest() : SecretFreeOutputTest(kPassword) {}
//   };
//   EXPECT_EQ(printed(), " status code: 401 Unauthorized\n");   // since the last look
#pragma once

#include <iostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/captured_output.h"

namespace testsupport {

class SecretFreeOutputTest : public ::testing::Test {
 protected:
  explicit SecretFreeOutputTest(std::string secret) : secret_(std::move(secret)) {}

  void TearDown() override {
    printed_ += captured_.take();
    EXPECT_EQ(printed_.find(secret_), std::string::npos) << printed_;
    if (HasFailure()) std::cerr << printed_;
  }

  // What was printed since the last look.
  std::string printed() {
    std::string now = captured_.take();
    printed_ += now;
    return now;
  }

 private:
  // In the base, so that the capture outlasts everything a test's own fixture holds that prints.
  CapturedOutput captured_;
  std::string secret_;
  std::string printed_;
};

}  // namespace testsupport
