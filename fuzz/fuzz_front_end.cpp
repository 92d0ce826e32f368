// The whole front end, from a request's path and body bytes to its reply: signature check, path
// check, task queue, worker and a driver that answers at once. Input: the path, a newline, the
// body. Every "@sig@" in the body becomes the valid signature for the path and the body's
// timestamp, so inputs get past the signature check as often as the fuzzer likes.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json.h"
#include "common/request_body.h"
#include "frontend/httphandler.h"
#include "signing/signature.h"
#include "template/template.h"

namespace {

namespace asio = boost::asio;
constexpr std::string_view kSecret = "fuzz-secret";

// Answers every operation with a fixed document (the balance and the broadcast with a refusal),
// so the front end's paths are what is explored.
class EchoDriver : public tmpl::Template {
 public:
  asio::awaitable<tmpl::Reply> serve(tmpl::Operation operation, const common::json::Value&) override {
    if (operation == tmpl::Operation::CoinBalance || operation == tmpl::Operation::SendRawTransaction)
      co_return common::fail(tmpl::Failure(tmpl::DriverCode::Internal, 23, "x"));
    co_return std::string(R"({"errcode":0,"fuzz":true})");
  }
  asio::awaitable<bool> InitDriver() override { co_return true; }
};

[[maybe_unused]] const bool kRegistered = [] {
  tmpl::Register("FUZ", std::make_shared<EchoDriver>());
  return true;
}();

struct Service {
  asio::io_context ioc{1};
  // DEBUG, so the masking of logged bodies runs too; the lines go nowhere.
  mlog::Logger log{::open("/dev/null", O_WRONLY | O_CLOEXEC), true, mlog::Level::Debug};
  service::TaskQueues queues{ioc.get_executor(), 2, log};
  service::FrontEnd frontEnd{std::string(kSecret), &log, &queues, std::chrono::seconds(5)};
  Service() { queues.dataProcesser(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service* s = new Service;  // lives for the process: its readers never end
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string path(input.substr(0, newline));
  std::string body(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
  if (body.find("@sig@") != std::string::npos) {
    std::string timestamp;
    std::string probe = body;
    for (size_t at; (at = probe.find("@sig@")) != std::string::npos;) probe.replace(at, 5, "");
    if (auto v = common::json::parse(probe)) timestamp = common::json::textMember(*v, "timestamp");
    std::string sig = service::localSignature(path, timestamp, kSecret);
    for (size_t at; (at = body.find("@sig@")) != std::string::npos;) body.replace(at, 5, sig);
  }

  bool done = false;
  service::HttpAnswer answer;
  asio::co_spawn(
      s->ioc,
      [&]() -> asio::awaitable<void> {
        answer = co_await service::commonHandler(s->frontEnd, path, body);
        done = true;
      },
      asio::detached);
  while (!done) s->ioc.run_one();
  // Every reply is a JSON document: a front-end error reply or the driver's answer.
  if (answer.status != 200 && answer.status != 404) std::abort();
  if (!common::json::parseWhole(answer.body)) std::abort();
  return 0;
}
