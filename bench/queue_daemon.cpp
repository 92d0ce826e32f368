// queue_daemon [THREADS [QUEUE [WORK_US]]]
//
// A coin daemon with a daemon's HTTP work queue: THREADS calls (default 16) are worked on at once,
// each for WORK_US microseconds (default 2000; a sleep, as a call waiting on the node's locks or
// disk), up to QUEUE more (default 64) wait for a thread in order, and a call that finds all of
// them taken is answered at once with status 500 "Work queue depth exceeded", as the daemons do.
// "getblockcount" answers {"result":123,...}, every other call {"result":null,...}. SIGUSR1 makes
// every later call's work ten times longer, a second SIGUSR1 as before (a daemon slowed by a
// rescan, then recovered). Listens on 127.0.0.1 (the port printed first on standard output); one
// thread per connection, kept alive as the client asks. SIGTERM or SIGINT end it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "loopback.h"

namespace {

std::atomic<bool> slowed{false};
void toggleSlowdown(int) { slowed.store(!slowed.load()); }

// Admission to the work: a thread, a place in the queue, or a refusal. A thread that ends its
// call hands itself to the longest waiter, whom alone it wakes.
class WorkQueue {
 public:
  WorkQueue(size_t threads, size_t queue) : threads_(threads), queue_(queue) {}
  bool enter() {
    std::unique_lock lock(mutex_);
    if (working_ < threads_) {
      ++working_;
      return true;
    }
    if (waiting_.size() >= queue_) return false;
    Waiter me;
    waiting_.push_back(&me);
    me.wake.wait(lock, [&] { return me.granted; });
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --working_;
      return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->wake.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };
  const size_t threads_, queue_;
  std::mutex mutex_;
  std::deque<Waiter*> waiting_;
  size_t working_ = 0;
};

void serve(int fd, WorkQueue& work, long workUs) {
  std::string in;
  char buf[16384];
  for (;;) {
    while (!bench::requestComplete(in)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    const size_t end = in.find("\r\n\r\n");
    size_t length = 0;
    if (size_t at = in.find("Content-Length:"); at != std::string::npos && at < end)
      length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
    const std::string request = in.substr(0, end + 4 + length);
    in.erase(0, end + 4 + length);
    const bool close = request.find("Connection: close") != std::string::npos;
    std::string body, status = "200 OK", type = "application/json";
    if (work.enter()) {
      std::this_thread::sleep_for(std::chrono::microseconds(slowed.load() ? workUs * 10 : workUs));
      work.leave();
      body = request.find("\"getblockcount\"") != std::string::npos ? R"({"result":123,"error":null,"id":null})"
                                                                    : R"({"result":null,"error":null,"id":null})";
    } else {
      status = "500 Internal Server Error";
      type = "text/plain";
      body = "Work queue depth exceeded";
    }
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") +
                        "\r\n\r\n" + body;
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()) || close) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::raiseOpenFilesLimit();
  const size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const size_t queue = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  const long workUs = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 2000;
  signal(SIGUSR1, toggleSlowdown);
  int lfd = bench::listenOnLoopback("queue_daemon", 0, 0);
  if (lfd < 0) return 1;
  WorkQueue work(threads, queue);
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd, std::ref(work), workUs).detach();
  }
}
