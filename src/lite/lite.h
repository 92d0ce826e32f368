// The Lite driver ("LTC"): the shared coin driver built from Litecoin's table; nothing of its own, so
// it is registered from the table (coin::registerTableDriver in main.cpp).
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace lite {

extern const coin::CoinTable kTable;

// The Lite driver type is the shared coin driver; built from kTable it is this coin's driver.
using Lite = coin::CoinDriver;

}  // namespace lite
