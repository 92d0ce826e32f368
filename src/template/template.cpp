#include "template/template.h"

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include "common/format.h"
#include "common/output_sink.h"

namespace tmpl {

namespace {

// Filled during static initialisation, read-only afterwards.
std::map<std::string, std::shared_ptr<Template>, std::less<>>& drivers() {
  static std::map<std::string, std::shared_ptr<Template>, std::less<>> registry;
  return registry;
}

// The seven request paths of the service; every other path is answered 404.
constexpr std::array<Route, 7> kRoutes{{
    {"/parvalink/createaddr", &Template::CreateAddress},
    {"/parvalink/query/transinfo", &Template::TransInfo},
    {"/parvalink/coinbalance", &Template::CoinBalance},
    {"/parvalink/sendcoins", &Template::TransferAccounts},
    {"/parvalink/blockchain/height", &Template::ChainHeight},
    {"/parvalink/listunspent", &Template::ListUnspent},
    {"/parvalink/sendrawtransaction", &Template::SendRawTransaction},
}};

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

const Route* findRoute(std::string_view urlpath) {
  for (const Route& route : kRoutes)
    if (route.path == urlpath) return &route;
  return nullptr;
}

}  // namespace tmpl
