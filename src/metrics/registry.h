// The metric families the metrics listener writes out, and the one way to add to them. A family is
// a name, its help text, its type and its series; a series is one set of label values and the
// value behind it. Series are made once (at start-up, or the first time a label set is seen) and
// handed out by reference, so that code on the request path holds a Counter& or Histogram& and
// never builds a label string per request.
//
// Whoever keeps a figure of its own (the daemon connection pool: connections open, busy and
// waiting) registers a gauge function; it is called at each scrape, on the listener's thread, and
// must be cheap and safe to call from there:
//
//   metrics::registry().gaugeFunction("parvalink_pool_connections_open", "Daemon connections open.",
//                                     {{"coin", "LTC"}}, [&pool] { return double(pool.open()); });
//
// Adding a series to a name already registered with another type is refused (nullptr / false), so
// a mistake shows at once rather than as an output that the scraper rejects.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/cells.h"
#include "metrics/exposition.h"

namespace metrics {

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The series of `name` with `labels`, made on first call; the same object for the same labels.
  Counter* counter(std::string_view name, std::string_view help, const Labels& labels);
  Gauge* gauge(std::string_view name, std::string_view help, const Labels& labels);
  Histogram* histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                       const Labels& labels);
  // A gauge read at each scrape; a NaN it returns leaves the series out of that scrape.
  bool gaugeFunction(std::string_view name, std::string_view help, const Labels& labels, std::function<double()> read);
  // The same for a counter kept elsewhere (a total that only grows).
  bool counterFunction(std::string_view name, std::string_view help, const Labels& labels,
                       std::function<double()> read);

  // Every family in the order first registered, in the text exposition format.
  std::string render() const;

 private:
  struct Family;
  struct Series;
  Family* family(std::string_view name, std::string_view help, std::string_view type);
  // The series of `labels` in the family `name` of `type`, each made when new; nullptr when the
  // name is registered with another type. The caller holds lock_.
  Series* series(std::string_view name, std::string_view help, std::string_view type, const Labels& labels);
  // The counter or gauge behind `slot` of a series, made when new; nullptr when the series is
  // read by a function instead or the name has another type.
  template <class Value>
  Value* value(std::string_view name, std::string_view help, std::string_view type, const Labels& labels,
               std::unique_ptr<Value> Series::* slot);
  bool function(std::string_view name, std::string_view help, std::string_view type, const Labels& labels,
                std::function<double()> read);

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Family>> families_;
};

// The process's registry: what the metrics listener serves.
Registry& registry();

}  // namespace metrics
