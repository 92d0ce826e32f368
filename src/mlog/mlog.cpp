#include "mlog/mlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/output_sink.h"

namespace mlog {

Logger& DefaultLogger() {
  static Logger logger(1, false, defaultLogLevel);
  return logger;
}

namespace {
// Built during static initialisation, as the service expects it to exist before anything runs.
[[maybe_unused]] Logger& kDefault = DefaultLogger();
}  // namespace

std::pair<Logger*, std::string> New(const std::string& file, const std::string& levelStr) {
  Level level = defaultLogLevel;
  for (int i = 0; i <= static_cast<int>(Level::Debug); ++i)
    if (levelStr == levelNames[i]) level = static_cast<Level>(i);
  if (file.empty()) return {new Logger(1, false, level), ""};
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return {&DefaultLogger(), "open " + file + ": " + std::strerror(errno)};
  return {new Logger(fd, true, level), ""};
}

common::Result<void> Logger::Close() {
  if (!ownsFile_) return {};
  std::lock_guard lock(mu_);
  if (::close(fd_) != 0) return common::fail(std::strerror(errno));
  ownsFile_ = false;
  return {};
}

void Logger::logCore(Level level, const common::LocatedFormat& f, std::span<const common::FmtArg> args) {
  std::string message;
  if (!f.format.empty()) {
    message = common::formatArgs(f.format, args);
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) message.push_back(' ');
      message += common::formatArgs("%v", args.subspan(i, 1));
    }
    message.push_back('\n');
  }
  std::string_view file = f.location.file_name();
  file = common::baseName(file);
  std::string text =
      common::textf("[%s] %s:%d %s", levelNames[static_cast<int>(level)], file, f.location.line(), message);

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  // The line feed that ends the line is added (unless the text ends with one already) and every
  // byte from outside escaped in one place, common::escapedLine, for both destinations.
  std::string line = stamp + text;
  if (fd_ == 1) {
    common::outputSink().writeLine(line);  // standard output is the process's one output sink
    return;
  }
  std::string scratch;
  std::string_view escaped = common::escapedLine(line, scratch);
  std::lock_guard lock(mu_);
  common::writeWhole(fd_, escaped);
}

}  // namespace mlog
