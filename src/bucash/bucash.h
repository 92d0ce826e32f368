// The Bucash driver ("BCC"): the shared coin driver built from Bitcoin Cash's table; nothing of its own.
#pragma once

#include "coin/coin_table.h"
#include "coin/driver.h"

namespace bucash {

extern const coin::CoinTable kTable;

// The Bucash driver type is the shared coin driver; built from kTable it is this coin's driver.
using Bucash = coin::CoinDriver;

// Registers the driver built from kTable under "BCC". Static initialisation only; always true.
bool registerDriver();

}  // namespace bucash
