// Where the process's plain diagnostic lines go: one sink for every library that prints (the
// coin trace log, the RPC client, the wallet calls, the stores, the driver and service set-up,
// the service log when it is on standard output).
//
//   common::printLine("bitcoin address index store: " + dir);   // through outputSink()
//
// Every line is escaped on its way in (common::escapedLine): whatever text from outside a line
// carries, it is written as one line, and no caller can forget it. The process default writes
// each line to standard output with a single write(2), so that lines from concurrent tasks never
// interleave. A test, or a program embedding the libraries, installs
// a sink of its own with setOutputSink and reads the lines there instead of file descriptor 1.
#pragma once

#include <mutex>
#include <string_view>

namespace common {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes one whole line, escaped; `line` ends with its line feed (one is added otherwise).
  // Called from any thread: a line is never interleaved with another one, and nothing is
  // reported back (a sink does not fail).
  void writeLine(std::string_view line);

 private:
  // Takes one line already escaped, ending with its one line feed.
  virtual void writeEscapedLine(std::string_view line) = 0;
};

// Standard output: one write(2) a line, a short write finished off before any other line.
class StandardOutputSink final : public OutputSink {
 private:
  void writeEscapedLine(std::string_view line) override;
  std::mutex mutex_;  // keeps the rest of a short write from landing after another line
};

// The sink in force: the standard-output one unless setOutputSink installed another. One atomic
// load; exists before main runs.
OutputSink& outputSink();
// Installs `sink` (nullptr: the standard-output one) and returns the one it replaces. The sink
// must outlive every write that may still reach it, on any thread.
OutputSink* setOutputSink(OutputSink* sink);

// Writes `text` and a line feed to outputSink() as one line.
void printLine(std::string_view text);

// Writes `text` as it is (the caller supplies any line feed) to `fd`, in one write unless the
// descriptor takes less (then the rest follows at once). Failures are ignored.
void writeWhole(int fd, std::string_view text);

}  // namespace common
