// The Zcash driver ("ZEC"): the shared coin driver built from Zcash's table; nothing of its own, so
// it is registered from the table (coin::registerTableDriver in main.cpp).
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace zcash {

extern const coin::CoinTable kTable;

// The Zcash driver type is the shared coin driver; built from kTable it is this coin's driver.
using Zcash = coin::CoinDriver;

}  // namespace zcash
