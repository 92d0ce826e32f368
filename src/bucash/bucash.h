// The Bucash driver ("BCC"): the shared coin driver built from Bitcoin Cash's table; nothing of its own, so
// it is registered from the table (coin::registerTableDriver in main.cpp).
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace bucash {

extern const coin::CoinTable kTable;

// The Bucash driver type is the shared coin driver; built from kTable it is this coin's driver.
using Bucash = coin::CoinDriver;

}  // namespace bucash
