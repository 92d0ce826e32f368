// Zcash's codes: the texts its replies carry; it sends none of the unspent listing's and the raw
// broadcast's. Plain data without Boost: the driver answers from it and the client explains from it.
#pragma once

#include "template/driver_codes.h"

namespace zcash {

using tmpl::DriverCode;

inline constexpr tmpl::CodeText kZcashErrMsg[] = {
    {DriverCode::Success, "成功"},
    {DriverCode::WalletInfo, "zcash 钱包信息查询错误"},
    {DriverCode::Internal, "zcash 内部错误"},
    {DriverCode::TransactionInfo, "zcash 获取交易信息出错"},
    {DriverCode::IllegalAmount, "zcash 传入的转账金额不合法"},
    {DriverCode::SendCoins, "zcash 发送数字币出错"},
    {DriverCode::ConfirmedBalance, "zcash 获取已确认余额出错"},
    {DriverCode::UnconfirmedBalance, "zcash 获取未确认的余额出错"},
    {DriverCode::NewAddress, "zcash 获取地址出错"},
    {DriverCode::PrivateKey, "zcash 获取私钥出错"},
    {DriverCode::BlockCount, "zcash 获取当前区块链的高度出错"},
    {DriverCode::BlockInfo, "zcash 获取区块链信息出错"},
    {DriverCode::FeeRateUnsupported, "zcash 不支持按请求设定费率"},
    {DriverCode::SendStatus, "zcash 查询发送状态出错"},
    {DriverCode::EstimateBlocks, "zcash 确认区块数不合法"},
    {DriverCode::NoFeeEstimate, "zcash 暂无费率估算"},
    {DriverCode::FeeEstimate, "zcash 估算费率出错"},
    {DriverCode::NoReplaceByFee, "zcash 不支持费用替换"},
    {DriverCode::NothingToBump, "zcash 没有可提高费用的交易"},
    {DriverCode::BumpFee, "zcash 提高费用出错"},
    {DriverCode::NotReplaced, "zcash 替换交易未进入内存池"},
};

inline constexpr tmpl::CoinCodes kCodes{.coinType = "ZEC", .texts = kZcashErrMsg};

}  // namespace zcash
