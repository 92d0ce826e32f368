// The process's own figures under the names Prometheus's client libraries use (process_*), read
// from /proc at each scrape: resident and virtual memory, open and allowed descriptors, CPU time,
// start time, and the thread count (parvalink_process_threads: the standard set has no name for it).
#pragma once

#include "metrics/registry.h"

namespace metrics {

void registerProcessFigures(Registry& registry);

}  // namespace metrics
