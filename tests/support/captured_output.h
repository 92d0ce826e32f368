// Reads what the libraries print: while a CapturedOutput lives, every line written to
// common::outputSink() is kept for it instead of going to standard output.
//
//   testsupport::CapturedOutput captured;
//   run(driver->initconfig());
//   std::string out = captured.take();   // the set-up lines, in the order written
//
// Captures nest: the newest one takes the lines until it is destroyed, then the one before it
// again. The lines of threads still running after the last capture ends go to standard output.
#pragma once

#include <string>

namespace testsupport {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written since the capture began or since the last take(), and forgets it.
  std::string take();
};

}  // namespace testsupport
