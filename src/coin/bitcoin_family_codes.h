// The reply texts Bitcoin and Bitcoin Cash share: the Bitcoin Cash driver answers with Bitcoin's
// words, except the raw broadcast's, which differs between the two by a leading blank. Plain data
// without Boost, like the codes' table it fills in (template/driver_codes.h).
#pragma once

#include <array>
#include <string_view>

#include "template/driver_codes.h"

namespace coin::bitcoinfamily {

constexpr std::array<tmpl::CodeText, 24> codeTexts(std::string_view rawTransactionText) {
  using tmpl::DriverCode;
  return {{
      {DriverCode::Success, "成功"},
      {DriverCode::WalletInfo, " 钱包信息查询错误"},
      {DriverCode::Internal, " 内部错误"},
      {DriverCode::TransactionInfo, " 获取交易信息出错"},
      {DriverCode::IllegalAmount, " 传入的转账金额不合法"},
      {DriverCode::SendCoins, " 发送数字币出错"},
      {DriverCode::ConfirmedBalance, " 获取已确认余额出错"},
      {DriverCode::UnconfirmedBalance, " 获取未确认的余额出错"},
      {DriverCode::NewAddress, " 获取地址出错"},
      {DriverCode::PrivateKey, " 获取私钥出错"},
      {DriverCode::BlockCount, " 获取当前区块链的高度出错"},
      {DriverCode::BlockInfo, " 获取区块链信息出错"},
      {DriverCode::ListUnspent, " 获取未使用的交易输出失败"},
      {DriverCode::RawTransaction, rawTransactionText},
      {DriverCode::BadParameter, "传入参数错误"},
      {DriverCode::FeeRateUnsupported, " 不支持按请求设定费率"},
      {DriverCode::SendStatus, " 查询发送状态出错"},
      {DriverCode::EstimateBlocks, " 确认区块数不合法"},
      {DriverCode::NoFeeEstimate, " 暂无费率估算"},
      {DriverCode::FeeEstimate, " 估算费率出错"},
      {DriverCode::NoReplaceByFee, " 不支持费用替换"},
      {DriverCode::NothingToBump, " 没有可提高费用的交易"},
      {DriverCode::BumpFee, " 提高费用出错"},
      {DriverCode::NotReplaced, " 替换交易未进入内存池"},
  }};
}

}  // namespace coin::bitcoinfamily
