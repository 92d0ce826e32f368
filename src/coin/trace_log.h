// A coin driver's trace log: one line per call through the output sink (standard output in the
// product; common/output_sink.h),
//   "<YYYY-MM-DD HH:MM:SS>|<level>|<package label>|<caller's file base name>|<caller's line>|<message>\n"
// written with a single write. No level filtering, no buffering, never fails. Any thread may call.
//
//   log.LOG("ERROR", " GetBalance err:%v", err);   // the format's call site is the line reported
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/located.h"

namespace coin {

// The format's call site is captured by common::LocatedFormat's default argument, so call sites
// need no macro.
using TraceFormat = common::LocatedFormat;

class TraceLog {
 public:
  explicit TraceLog(std::string_view packageLabel) : label_(packageLabel) {}

  template <class... A>
  void LOG(std::string_view info, TraceFormat format, const A&... args) const {
    write(info, format.location, common::textf(format.format, args...));
  }

  // One whole line from its fields (the file given as a path); LOG writes exactly this.
  static std::string line(std::string_view stamp, std::string_view info, std::string_view label, std::string_view file,
                          unsigned lineNo, std::string_view message);

 private:
  void write(std::string_view info, const std::source_location& where, const std::string& message) const;
  std::string_view label_;
};

}  // namespace coin
