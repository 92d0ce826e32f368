// A webhook receiver for the tests: an HTTP (or, with the test CA's server certificate, HTTPS)
// server on 127.0.0.1 and a free port, on a thread of its own, that records every request it
// reads and answers each with the status its script picks. A status of 0 never answers: the
// connection is held open until the receiver stops (a receiver that hangs).
//
//   testsupport::WebhookReceiver hook;                           // 200 to everything
//   hook.script([](const auto& req, size_t nth) { return nth < 2 ? 500 : 200; });
//   ASSERT_TRUE(hook.waitFor(3, std::chrono::seconds(20)));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ReceivedRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

class WebhookReceiver {
 public:
  // `tls`: speaks HTTPS with the test CA's server certificate (support/test_pki.h).
  explicit WebhookReceiver(bool tls = false);
  ~WebhookReceiver();  // stops the thread, closing every connection
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/hook" (https with tls).
  std::string url() const;

  // The status for each request; `nth` counts the requests before it from 0. Default 200.
  void script(std::function<int(const ReceivedRequest&, size_t nth)> pick);

  // The body of every answer from now on. Default "ok".
  void replyBody(std::string body);

  std::vector<ReceivedRequest> received() const;
  // Waits until at least `n` requests were read; false on timeout.
  bool waitFor(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace testsupport
