#include "common/output_sink.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/format.h"

namespace common {

namespace {

constinit StandardOutputSink standardOutput;
constinit std::atomic<OutputSink*> current{&standardOutput};

}  // namespace

void writeWhole(int fd, std::string_view text) {
  // One write call per line; a short write (rare, for a pipe that is full) is finished off.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void OutputSink::writeLine(std::string_view line) {
  std::string scratch;  // only an escaped line is built here; a plain one is passed on as it is
  writeEscapedLine(escapedLine(line, scratch));
}

void StandardOutputSink::writeEscapedLine(std::string_view line) {
  std::lock_guard hold(mutex_);
  writeWhole(1, line);
}

OutputSink& outputSink() { return *current.load(std::memory_order_acquire); }

OutputSink* setOutputSink(OutputSink* sink) {
  return current.exchange(sink ? sink : &standardOutput, std::memory_order_acq_rel);
}

void printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  outputSink().writeLine(line);
}

}  // namespace common
