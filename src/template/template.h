// The seam between the request service and the coin drivers: the driver interface and the
// registry of drivers by coin type (the routes are routes.h). It knows no coin. (The folder keeps
// the system's name; `template` is a C++ keyword, so the namespace is `tmpl`.)
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "common/result.h"
#include "template/failure.h"
#include "template/routes.h"

namespace tmpl {

// A request operation's outcome: the reply document, or the failure that the front end renders
// into the client's error reply.
using Reply = common::Result<std::string, Failure>;

class Template {
 public:
  virtual ~Template() = default;
  // Runs the request operation `operation` on the parsed request body. Operations run on the
  // service's io threads and may run concurrently for the same driver.
  virtual boost::asio::awaitable<Reply> serve(Operation operation, const common::json::Value& parm) = 0;
  // Set-up, called by start-up once per configured entry before the listener opens. True when
  // the driver is ready to serve.
  virtual boost::asio::awaitable<bool> InitDriver() = 0;
};

// Adds a driver under a coin type, during static initialisation only. A null driver stops the
// process with "crypto: Register driver is nil"; a name already present prints
// "crypto: Register called twice for driver <name>" and keeps the first driver.
void Register(const std::string& name, std::shared_ptr<Template> driver);

// The driver registered under `name` (compared exactly), or nullptr. Every call with the same
// name returns the same object; the registry owns it.
Template* findDriver(std::string_view name);

// findDriver, or the error "unknown driver %q" (start-up's wording).
common::Result<Template*> New(const std::string& name);

}  // namespace tmpl
