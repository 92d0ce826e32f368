/*
 * Builds each trace line from its fields, stamped with the local time of writing, and hands it
 * whole to the output sink.
 */
#include "coin/trace_log.h"

#include <ctime>

#include "common/output_sink.h"

namespace coin {

namespace {

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own tm, where localtime would share one buffer between threads.
  localtime_r(&now, &tm);
  char buf[32];
  // The stamp takes 19 characters and a terminator, well within buf.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string TraceLog::line(std::string_view stamp, std::string_view info, std::string_view label, std::string_view file,
                           unsigned lineNo, std::string_view message) {
  return common::textf("%v|%v|%v|%v|%v|%v\n", stamp, info, label, common::baseName(file), lineNo, message);
}

void TraceLog::write(std::string_view info, const std::source_location& where, const std::string& message) const {
  std::string text = line(localStamp(), info, label_, where.file_name(), where.line(), message);
  common::outputSink().writeLine(text);
}

}  // namespace coin
