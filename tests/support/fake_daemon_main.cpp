// fake_daemon_main TABLE.json [PORT]
//
// Serves a fixed answer table on 127.0.0.1:PORT (default 0: a free port) until SIGINT or SIGTERM,
// for benchmarks and demos. The first line on standard output is the port. The table maps each
// RPC method to one answer:
//   {"getblockcount": {"result": 5},
//    "getnewaddress": {"error": {"code": -12, "message": "Keypool ran out"}},
//    "getbalance":    {"status": 401, "body": ""},
//    "settxfee":      {"result": true, "delay_ms": 200}}
// Methods not in the table get error -32601 "Method not found" with status 404.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "support/fake_daemon.h"

namespace {

using common::json::Value;

common::Result<testsupport::Answer> answerOf(const Value& entry) {
  using testsupport::Answer;
  if (!entry.isObject()) return common::fail("an answer must be an object");
  Answer a;
  if (const Value* r = entry.find("result")) {
    a = Answer::result(common::json::write(*r, common::json::KeyOrder::AsGiven).value_or("null"));
  } else if (const Value* e = entry.find("error")) {
    const Value* code = e->find("code");
    const Value* message = e->find("message");
    a = Answer::error(code && code->isNumber() ? std::strtoll(code->text().c_str(), nullptr, 10) : -1,
                      message && message->isString() ? message->text() : "");
  } else {
    const Value* status = entry.find("status");
    const Value* body = entry.find("body");
    a = Answer::raw(status && status->isNumber() ? std::atoi(status->text().c_str()) : 200,
                    body && body->isString() ? body->text() : "");
  }
  if (const Value* d = entry.find("delay_ms"); d && d->isNumber())
    a.delay = std::chrono::milliseconds(std::atoll(d->text().c_str()));
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: fake_daemon_main TABLE.json [PORT]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto table = common::json::parseWhole(text.str());
  if (!in || !table || !table->isObject()) {
    std::cerr << "cannot read the answer table " << argv[1] << ": " << (table ? "not an object" : table.error())
              << "\n";
    return 1;
  }

  // Block the signals before the server thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testsupport::FakeDaemon daemon(static_cast<uint16_t>(argc == 3 ? std::atoi(argv[2]) : 0));
  if (daemon.port() == 0) {
    std::cerr << "cannot listen: " << daemon.bindError() << "\n";
    return 1;
  }
  for (size_t i = 0; i < table->keys().size(); ++i) {
    auto answer = answerOf(table->items()[i]);
    if (!answer) {
      std::cerr << table->keys()[i] << ": " << answer.error() << "\n";
      return 1;
    }
    daemon.on(table->keys()[i], *answer);
  }
  std::printf("%u\n", static_cast<unsigned>(daemon.port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
