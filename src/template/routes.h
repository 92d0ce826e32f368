// The route table: the request paths the gateway serves, their client commands and options, the
// driver operation of each and whether it moves coins. The gateway routes by it, the client reads
// its subcommands, their options and paths from it, the metrics label by it and the send guard
// finds the send in it. Plain data
// without I/O or Boost, so that the client links it too. The rows are route_rows.inc.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tmpl {

// What a request asks of its coin's driver, one value per route, in the table's order.
enum class Operation : int {
#define PARVALINK_ROUTE(operation, path, command, movesCoins, options, optional) operation,
#include "template/route_rows.inc"
#undef PARVALINK_ROUTE
};

// One request path. Routes are constants and live for the process.
struct Route {
  std::string_view path;     // "/parvalink/sendcoins"
  std::string_view command;  // "send": the client's subcommand
  Operation operation;
  bool movesCoins;  // a send: once begun, it runs to its end whoever waits for it
  // The client's options for the command beyond the common ones, blank-separated: those it needs
  // ("--address --amount") and those it also takes.
  std::string_view options;
  std::string_view optionalOptions;
};

// The options of a blank-separated list, in its order.
template <typename Visit>
constexpr void eachOption(std::string_view list, Visit visit) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(' '), list.size());
    if (end > 0) visit(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
}

inline constexpr Route kRoutes[] = {
#define PARVALINK_ROUTE(operation, path, command, movesCoins, options, optional) \
  {path, command, Operation::operation, movesCoins, options, optional},
#include "template/route_rows.inc"
#undef PARVALINK_ROUTE
};

inline constexpr size_t kRouteCount = std::size(kRoutes);

// The route of a request path (compared exactly), or nullptr for a path that is not served.
constexpr const Route* findRoute(std::string_view path) {
  for (const Route& route : kRoutes)
    if (route.path == path) return &route;
  return nullptr;
}

// Whether the client's command for `route` needs or takes `option` ("--from").
constexpr bool takesOption(const Route& route, std::string_view option) {
  bool found = false;
  auto check = [&](std::string_view name) { found = found || name == option; };
  eachOption(route.options, check);
  eachOption(route.optionalOptions, check);
  return found;
}

// The route of a client command, or nullptr.
constexpr const Route* routeOfCommand(std::string_view command) {
  for (const Route& route : kRoutes)
    if (route.command == command) return &route;
  return nullptr;
}

// The route of an operation; every operation has one.
constexpr const Route& routeOf(Operation operation) { return kRoutes[static_cast<size_t>(operation)]; }

// A route's place in the table, 0 to kRouteCount - 1: for arrays indexed by route.
constexpr size_t routeIndex(const Route& route) { return static_cast<size_t>(route.operation); }

// The sends that pay from the gateway's wallet and so take a request id (send_guard.h): one
// output, or a batch of them.
inline constexpr Operation kSendCoins = Operation::TransferAccounts;
inline constexpr Operation kSendMany = Operation::SendMany;
constexpr bool paysFromWallet(Operation operation) { return operation == kSendCoins || operation == kSendMany; }

}  // namespace tmpl
