// Litecoin's codes: the texts its replies carry and its own numbering. Plain data without Boost:
// the driver answers from it and the client explains from it.
#pragma once

#include "template/driver_codes.h"

namespace lite {

using tmpl::DriverCode;

inline constexpr tmpl::CodeText kLiteErrMsg[] = {
    {DriverCode::Success, "成功"},
    {DriverCode::WalletInfo, "lite 钱包信息查询错误"},
    {DriverCode::Internal, "lite 内部错误"},
    {DriverCode::TransactionInfo, "lite 获取交易信息出错"},
    {DriverCode::IllegalAmount, "lite 传入的转账金额不合法"},
    {DriverCode::SendCoins, "lite 发送数字币出错"},
    {DriverCode::ConfirmedBalance, "lite 获取已确认余额出错"},
    {DriverCode::UnconfirmedBalance, "lite 获取未确认的余额出错"},
    {DriverCode::NewAddress, "lite 获取地址出错"},
    {DriverCode::PrivateKey, "lite 获取私钥出错"},
    {DriverCode::BlockCount, "lite 获取当前区块链的高度出错"},
    {DriverCode::BlockInfo, "lite 获取区块链信息出错"},
    {DriverCode::RawTransaction, "lite 发送原始交易信息出错"},
    {DriverCode::BadParameter, "lite 传入参数错误"},
    {DriverCode::FeeRateUnsupported, "lite 不支持按请求设定费率"},
    {DriverCode::SendStatus, "lite 查询发送状态出错"},
    {DriverCode::EstimateBlocks, "lite 确认区块数不合法"},
    {DriverCode::NoFeeEstimate, "lite 暂无费率估算"},
    {DriverCode::FeeEstimate, "lite 估算费率出错"},
    {DriverCode::NoReplaceByFee, "lite 不支持费用替换"},
    {DriverCode::NothingToBump, "lite 没有可提高费用的交易"},
    {DriverCode::BumpFee, "lite 提高费用出错"},
    {DriverCode::NotReplaced, "lite 替换交易未进入内存池"},
};

// Litecoin has no unspent-listing code: its raw-transaction and parameter codes are one lower.
inline constexpr tmpl::CodeNumber kLiteNumbers[] = {
    {DriverCode::RawTransaction, 33},
    {DriverCode::BadParameter, 34},
};

inline constexpr tmpl::CoinCodes kCodes{.coinType = "LTC", .texts = kLiteErrMsg, .renumbered = kLiteNumbers};

}  // namespace lite
