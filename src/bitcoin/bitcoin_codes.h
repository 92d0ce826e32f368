// Bitcoin's codes: the family's texts, the raw broadcast's without a leading blank. Plain data
// without Boost: the driver answers from it and the client explains from it.
#pragma once

#include "coin/bitcoin_family_codes.h"

namespace bitcoin {

inline constexpr auto kErrMsg = coin::bitcoinfamily::codeTexts("发送原始交易信息出错");

inline constexpr tmpl::CoinCodes kCodes{.coinType = "BTC", .texts = kErrMsg};

}  // namespace bitcoin
