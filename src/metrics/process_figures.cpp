/*
 * Registers figures about the running process as functions that the registry calls at each render,
 * so nothing is polled in between; the start time alone is worked out at registration. The helpers
 * read files under /proc and return NaN when one cannot be opened, which Registry::render() takes
 * as a sign to leave the sample out.
 */
#include "metrics/process_figures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace metrics {

namespace {

// The fields of /proc/self/stat after the command name, which may hold blanks and parentheses:
// fields[0] is field 3 (the state) of proc(5).
std::vector<std::string> statFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  // Searching from the end finds the parenthesis that closes the name even if the name holds one
  // itself: in "7 (a) b) S 1" the fields begin at S.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Field `n` of proc(5)'s numbering, or NaN.
double statField(size_t n) {
  std::vector<std::string> fields = statFields();
  // Field 14 sits at index 11. Testing n < 3 first matters because n - 3 is unsigned and would
  // wrap to a huge index.
  if (n < 3 || fields.size() <= n - 3) return std::nan("");
  return std::stod(fields[n - 3]);
}

double statmPages(int which) {
  std::ifstream in("/proc/self/statm");
  // Index 0 is the total size and 1 the resident set, both in pages. Starting from NaN keeps an
  // unopened file from being reported as zero memory.
  double pages[2] = {std::nan(""), std::nan("")};
  in >> pages[0] >> pages[1];
  return pages[which] * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nan("");
  double count = 0;
  // Skips "." and ".."; each other entry is one open descriptor, including the one opendir() holds
  // for this listing.
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory being read
}

double bootTime() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    // Drops the rest of the line, so that the next key read is the first word of a line and not a
    // number from the middle of one.
    std::string rest;
    std::getline(in, rest);
  }
  return std::nan("");
}

}  // namespace

void registerProcessFigures(Registry& registry) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Fields 14 and 15 are user and system time in clock ticks: at 100 ticks a second, 250 and 50
  // come to 3 seconds.
  registry.counterFunction("process_cpu_seconds_total", "User and system CPU time spent, in seconds.", {},
                           [ticks] { return (statField(14) + statField(15)) / ticks; });
  registry.gaugeFunction("process_resident_memory_bytes", "Resident memory size in bytes.", {},
                         [] { return statmPages(1); });
  registry.gaugeFunction("process_virtual_memory_bytes", "Virtual memory size in bytes.", {},
                         [] { return statmPages(0); });
  registry.gaugeFunction("process_open_fds", "Open file descriptors.", {}, openDescriptors);
  registry.gaugeFunction("process_max_fds", "The limit of open file descriptors.", {}, [] {
    rlimit limit{};
    // An unlimited setting has no number to show, so it is left out just as a failed call is.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nan("");
    return static_cast<double>(limit.rlim_cur);
  });
  // Read once: it never changes.
  const double started = bootTime() + statField(22) / ticks;
  // Field 22 counts ticks from boot to the start of the process, so a boot time of 1000 and 500
  // ticks at 100 a second give 1005.
  registry.gaugeFunction("process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.",
                         {}, [started] { return started; });
  registry.gaugeFunction("parvalink_process_threads", "Threads of the process.", {}, [] { return statField(20); });
}

}  // namespace metrics
