#include "service/httphandler.h"

#include <array>
#include <vector>

#include "common/request_body.h"
#include "service/err.h"
#include "service/signature.h"

namespace service {

bool knownPath(std::string_view path) {
  static constexpr std::array<std::string_view, 7> kPaths{
      "/parvalink/createaddr",        "/parvalink/query/transinfo", "/parvalink/coinbalance",
      "/parvalink/sendcoins",         "/parvalink/blockchain/height", "/parvalink/listunspent",
      "/parvalink/sendrawtransaction",
  };
  for (std::string_view p : kPaths)
    if (p == path) return true;
  return false;
}

std::string loggedBody(std::string masked, size_t bodySize) {
  if (masked.size() <= kLoggedBodyBytes) return masked;
  size_t cut = kLoggedBodyBytes;
  // Back over at most three continuation bytes (10xxxxxx) to the first byte of a character.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80; ++i) --cut;
  masked.resize(cut);
  masked += "\u2026 (" + std::to_string(bodySize) + " bytes)";
  return masked;
}

boost::asio::awaitable<HttpAnswer> commonHandler(const FrontEnd& fe, std::string path, std::string body,
                                                 std::string readError) {
  mlog::Logger& log = *fe.log;
  HttpAnswer answer;
  int ret = 0;
  // However the request ends, a non-zero code is answered with the front end's error reply.
  auto finish = [&]() {
    if (ret != 0) {
      answer.body = frontErrorReply(ret);
      log.Error("send resp:%v", answer.body);
    }
    return answer;
  };

  if (!readError.empty()) {
    ret = 7;
    log.Error("err:%s", readError);
    co_return finish();
  }
  // At DEBUG the one parse also notes where the signature members sit, so the body is logged
  // with them hidden however they are spelt or typed.
  const bool debug = log.enabled(4);
  std::vector<common::json::TextSpan> signatureSpans;
  auto js = debug ? common::json::parse(body, "signature", signatureSpans) : common::json::parse(body);
  if (debug) log.Debug("read body:%v", loggedBody(maskValues(body, signatureSpans, "signature"), body.size()));

  if (!js) {
    ret = 4;
    log.Error("err:%s", js.error());
    co_return finish();
  }
  std::string timestamp = common::json::textMember(*js, "timestamp");
  std::string signature = common::json::textMember(*js, "signature");
  auto [code, ok] = checkPermission(timestamp, signature, path, fe.signSecret);
  log.Debug("caculate local signature:%v", "******");
  ret = code;
  if (!ok) {
    log.Error("check signature err");
    co_return finish();
  }
  if (!knownPath(path)) {
    answer.status = 404;
    ret = 3;
    log.Error("no path,invalid path:%v", path);
    co_return finish();
  }
  log.Debug("path:%v", path);
  FuncResult r = co_await fe.queues->commonFunc(path, std::move(*js), fe.wait);
  ret = r.ret;
  if (ret == 0) answer.body = std::move(r.body);
  co_return finish();
}

}  // namespace service
