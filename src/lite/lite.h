// The Lite driver ("LTC"): the shared coin driver built from Litecoin's table; nothing of its own.
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace lite {

extern const coin::CoinTable kTable;

// The Lite driver type is the shared coin driver; built from kTable it is this coin's driver.
using Lite = coin::CoinDriver;

// Registers the driver built from kTable under "LTC". Static initialisation only; always true.
bool registerDriver();

}  // namespace lite
