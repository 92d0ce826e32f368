// The service log: a line logger with five levels writing to a file (appended, created 0644) or to
// standard output (through common::outputSink()). Each line is "<YYYY/MM/DD HH:MM:SS> [LEVEL] file.cpp:line message",
// written in one write under a mutex, so lines from concurrent tasks never interleave. Control characters and invalid
// UTF-8 in the message are written as escapes (common::escapedLine), so that a line carrying a request's bytes stays
// one line.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "common/format.h"
#include "common/located.h"
#include "common/result.h"

namespace mlog {

// The levels, least verbose first: a logger at a level writes the lines of that level and of
// every level before it.
enum class Level : int { Fatal, Error, Warn, Info, Debug };
// Each level's name, as configured and as written in its lines, indexed by the level.
inline constexpr const char* levelNames[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
inline constexpr Level defaultLogLevel = Level::Debug;

class Logger {
 public:
  // A logger on an open descriptor; `ownsFile` closes it in Close().
  Logger(int fd, bool ownsFile, Level level) : fd_(fd), ownsFile_(ownsFile), level_(level) {}
  // Each level's writer below refers to its logger, which therefore stays where it was made.
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // A level's entry point, called as log.Error("...", a...): writes its line when the logger's
  // level is that of the line or a later one. The format is interpreted also without arguments;
  // an empty format prints the arguments separated by blanks.
  template <Level L>
  class LevelWriter {
   public:
    explicit LevelWriter(Logger& logger) : logger_(logger) {}
    template <class... A>
    void operator()(common::LocatedFormat f, const A&... a) const {
      logger_.logArgs(L, f, a...);
    }

   private:
    Logger& logger_;
  };
  // Fatal only writes; it does not end the process.
  LevelWriter<Level::Fatal> Fatal{*this};
  LevelWriter<Level::Error> Error{*this};
  LevelWriter<Level::Warn> Warn{*this};
  LevelWriter<Level::Info> Info{*this};
  LevelWriter<Level::Debug> Debug{*this};

  // Closes the log file; nothing for standard output. Nothing in the service calls it.
  common::Result<void> Close();

  // Whether lines of `level` are written: callers skip building a costly argument otherwise.
  bool enabled(Level level) const { return level_ >= level; }

 private:
  template <class... A>
  void logArgs(Level level, const common::LocatedFormat& f, const A&... a) {
    if (!enabled(level)) return;
    std::array<common::FmtArg, sizeof...(A)> list{common::FmtArg(a)...};
    logCore(level, f, list);
  }
  void logCore(Level level, const common::LocatedFormat& f, std::span<const common::FmtArg> args);

  int fd_;
  bool ownsFile_;
  Level level_;
  std::mutex mu_;
};

// The process-wide logger on standard output at DEBUG; exists before main runs.
Logger& DefaultLogger();

// A logger on `file` (empty: standard output) at the level named exactly by `levelStr` (any other
// text: DEBUG). When the file cannot be opened: DefaultLogger() and the open error's text.
// The returned logger lives for the rest of the process.
std::pair<Logger*, std::string> New(const std::string& file, const std::string& levelStr);

}  // namespace mlog
