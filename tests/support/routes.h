// The texts the end-to-end tests send and expect again and again: the routes they use most and
// the coin members and replies common to several suites.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kHeight = "/parvalink/blockchain/height";
inline const std::string kBalance = "/parvalink/coinbalance";
inline const std::string kSend = "/parvalink/sendcoins";

inline const std::string kLite = R"("cointype":"LTC")";
inline const std::string kLiteHeight42 = R"({"errcode":0,"height":42})";

}  // namespace testsupport
