/*
 * Keeps the process's drivers in one map keyed by name: Register fills it, findDriver looks a name
 * up without creating an entry, and New turns a miss into an error that carries the name.
 */
#include "template/template.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "common/format.h"
#include "common/output_sink.h"

namespace tmpl {

namespace {

// Filled during static initialisation, read-only afterwards.
std::map<std::string, std::shared_ptr<Template>, std::less<>>& drivers() {
  // Built on the first call, so a Register run from another source file's static initialiser finds
  // the map ready whatever the initialisation order.
  static std::map<std::string, std::shared_ptr<Template>, std::less<>> registry;
  return registry;
}

}  // namespace

void Register(const std::string& name, std::shared_ptr<Template> driver) {
  if (!driver) {
    common::writeWhole(2, "crypto: Register driver is nil\n");
    std::abort();
  }
  auto [it, added] = drivers().emplace(name, std::move(driver));
  if (!added) common::printLine("crypto: Register called twice for driver " + name);
}

Template* findDriver(std::string_view name) {
  auto it = drivers().find(name);
  return it == drivers().end() ? nullptr : it->second.get();
}

common::Result<Template*> New(const std::string& name) {
  if (Template* driver = findDriver(name)) return driver;
  return common::fail(common::textf("unknown driver %q", name));
}

}  // namespace tmpl
