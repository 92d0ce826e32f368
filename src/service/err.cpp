#include "service/err.h"

#include <array>

#include "common/format.h"

namespace service {

std::string_view errMsg(FrontCode code) {
  static constexpr std::array<std::string_view, 14> kMessages{
      "成功",     "网络超时", "无响应",   "无权限",   "格式错误",
      "服务繁忙", "非法请求", "内部错误", "不合法的数据,或者amount 小于等于17500", "init driver error",
      "结果未知,请先核对钱包再重试", "请求号已用于其他转账", "请求号格式错误", "未配置请求号",
  };
  int number = static_cast<int>(code);
  if (number < 0 || number >= static_cast<int>(kMessages.size())) return "";
  return kMessages[static_cast<size_t>(number)];
}

std::string frontErrorReply(FrontCode code) {
  return common::textf("{\"errcode\":%v,\"msg\":\"%v\"}", static_cast<int>(code), errMsg(code));
}

}  // namespace service
