// The Zcash driver ("ZEC"): the shared coin driver built from Zcash's table; nothing of its own.
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace zcash {

extern const coin::CoinTable kTable;

// The Zcash driver type is the shared coin driver; built from kTable it is this coin's driver.
using Zcash = coin::CoinDriver;

// Registers the driver built from kTable under "ZEC". Static initialisation only; always true.
bool registerDriver();

}  // namespace zcash
