// parvalink: a wallet gateway between business applications and one coin daemon per coin.
#include "bitcoin/bitcoin.h"
#include "bucash/bucash.h"
#include "lifecycle/startup.h"
#include "lite/lite.h"
#include "zcash/zcash.h"

namespace {
// The drivers register before the entry point runs, in this order: the three that are their
// coin's table alone, then Bitcoin with its address store.
const bool kDriversRegistered = (coin::registerTableDriver(zcash::kTable), coin::registerTableDriver(lite::kTable),
                                 coin::registerTableDriver(bucash::kTable), bitcoin::registerDriver(), true);
}  // namespace

int main(int argc, char** argv) { return service::runService(argc, argv); }
