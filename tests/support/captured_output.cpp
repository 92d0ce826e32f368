#include "support/captured_output.h"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output_sink.h"

namespace testsupport {

namespace {

// One sink for every capture, never destroyed, so that a line from a thread that outlives its
// test lands in the capture then in force, or on standard output, and never in freed memory.
class CapturingSink final : public common::OutputSink {
 public:
  void writeEscapedLine(std::string_view line) override {
    std::lock_guard hold(mutex_);
    if (captures_.empty()) {
      previous_->writeLine(line);
      return;
    }
    captures_.back().second.append(line);
  }

  void begin(const CapturedOutput* capture) {
    std::lock_guard hold(mutex_);
    if (captures_.empty()) previous_ = common::setOutputSink(this);
    captures_.emplace_back(capture, std::string());
  }

  void end(const CapturedOutput* capture) {
    std::lock_guard hold(mutex_);
    std::erase_if(captures_, [capture](const auto& c) { return c.first == capture; });
    if (captures_.empty()) common::setOutputSink(previous_);
  }

  std::string take(const CapturedOutput* capture) {
    std::lock_guard hold(mutex_);
    for (auto& c : captures_)
      if (c.first == capture) return std::exchange(c.second, std::string());
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<const CapturedOutput*, std::string>> captures_;  // the newest last
  common::OutputSink* previous_ = &common::outputSink();                 // where lines go between captures
};

CapturingSink& sink() {
  static CapturingSink* const one = new CapturingSink;
  return *one;
}

}  // namespace

CapturedOutput::CapturedOutput() { sink().begin(this); }
CapturedOutput::~CapturedOutput() { sink().end(this); }
std::string CapturedOutput::take() { return sink().take(this); }

}  // namespace testsupport
