// The route table: the request paths the gateway serves, their client commands, the driver
// operation of each and whether it moves coins. The gateway routes by it, the client builds its
// requests from it, the metrics label by it and the send guard finds the send in it. Plain data
// without I/O or Boost, so that the client links it too. The rows are route_rows.inc.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tmpl {

// What a request asks of its coin's driver, one value per route, in the table's order.
enum class Operation : int {
#define PARVALINK_ROUTE(operation, path, command, movesCoins) operation,
#include "template/route_rows.inc"
#undef PARVALINK_ROUTE
};

// One request path. Routes are constants and live for the process.
struct Route {
  std::string_view path;     // "/parvalink/sendcoins"
  std::string_view command;  // "send": the client's subcommand
  Operation operation;
  bool movesCoins;  // a send: once begun, it runs to its end whoever waits for it
};

inline constexpr Route kRoutes[] = {
#define PARVALINK_ROUTE(operation, path, command, movesCoins) {path, command, Operation::operation, movesCoins},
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
