// The texts the end-to-end tests send and expect again and again: the routes they use most (from
// the gateway's route table) and the coin members and replies common to several suites.
#pragma once

#include <string>

#include "template/routes.h"

namespace testsupport {

inline const std::string kHeight{tmpl::routeOf(tmpl::Operation::ChainHeight).path};
inline const std::string kBalance{tmpl::routeOf(tmpl::Operation::CoinBalance).path};
inline const std::string kSend{tmpl::routeOf(tmpl::Operation::TransferAccounts).path};

inline const std::string kLite = R"("cointype":"LTC")";
inline const std::string kLiteHeight42 = R"({"errcode":0,"height":42})";

}  // namespace testsupport
