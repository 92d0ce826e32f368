// The names a unit test against the fake daemon writes throughout: the JSON value that calls take
// and answer, the daemon and its scripted answers, and the runner that waits for a coroutine. A
// test takes them all with `using namespace testsupport::fake_daemon_names;`.
#pragma once

#include "common/json.h"
#include "support/fake_daemon.h"

namespace testsupport::fake_daemon_names {

using common::json::Value;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::runAwait;

}  // namespace testsupport::fake_daemon_names
