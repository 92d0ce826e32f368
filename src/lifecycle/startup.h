// Process entry: command line, main configuration, service log, task queues, driver set-up, then
// serving HTTP until the listener fails. Start-up failures end the process with status 1 (a
// supervisor must see them as failures); command-line errors with status 2.
#pragma once

namespace service {

// Runs the service; returns only with the process's exit status.
int runService(int argc, char** argv);

}  // namespace service
