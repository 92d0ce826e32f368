/*
 * Keeps metric families by name, each with one series per label set, and writes them out in the
 * text exposition format. Registration finds or creates the family and series under lock_ and
 * hands back a pointer that the caller then updates directly; render() takes the same lock to walk
 * them. Nothing here removes a series, and each value sits behind its own unique_ptr, so those
 * pointers hold while the vectors grow.
 */
#include "metrics/registry.h"

#include <cmath>

namespace metrics {

// One label set of a family. At most one of counter, gauge, histogram and read is set, which
// value() and function() see to by refusing a series already taken the other way.
struct Registry::Series {
  Labels labels;
  std::string labelText;
  std::unique_ptr<Counter> counter;
  std::unique_ptr<Gauge> gauge;
  std::unique_ptr<Histogram> histogram;
  std::function<double()> read;
};

struct Registry::Family {
  std::string name, help, type;
  std::vector<std::unique_ptr<Series>> series;
};

Registry::Registry() = default;
Registry::~Registry() = default;

// The caller must hold lock_. A name already used with another type gives nullptr, and the help
// text of the first registration is the one that stays.
Registry::Family* Registry::family(std::string_view name, std::string_view help, std::string_view type) {
  for (auto& f : families_)
    if (f->name == name) return f->type == type ? f.get() : nullptr;
  families_.push_back(std::make_unique<Family>(Family{std::string(name), std::string(help), std::string(type), {}}));
  return families_.back().get();
}

// Needs lock_ held by the caller, as family() does. The label text is built once here, since
// render() would otherwise rebuild it for every sample.
Registry::Series* Registry::series(std::string_view name, std::string_view help, std::string_view type,
                                   const Labels& labels) {
  Family* f = family(name, help, type);
  if (!f) return nullptr;
  for (auto& s : f->series)
    if (s->labels == labels) return s.get();
  auto s = std::make_unique<Series>();
  s->labels = labels;
  s->labelText = labelText(labels);
  f->series.push_back(std::move(s));
  return f->series.back().get();
}

// slot names the Series member to fill, so that counter() and gauge() share one body.
template <class Value>
Value* Registry::value(std::string_view name, std::string_view help, std::string_view type, const Labels& labels,
                       std::unique_ptr<Value> Series::* slot) {
  std::lock_guard guard(lock_);
  Series* s = series(name, help, type, labels);
  if (!s) return nullptr;
  std::unique_ptr<Value>& held = s->*slot;
  // A series that is read through a function gets no stored value, and the caller receives
  // nullptr.
  if (!held && !s->read) held = std::make_unique<Value>();
  return held.get();
}

Counter* Registry::counter(std::string_view name, std::string_view help, const Labels& labels) {
  return value(name, help, "counter", labels, &Series::counter);
}

Gauge* Registry::gauge(std::string_view name, std::string_view help, const Labels& labels) {
  return value(name, help, "gauge", labels, &Series::gauge);
}

Histogram* Registry::histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                               const Labels& labels) {
  std::lock_guard guard(lock_);
  Series* s = series(name, help, "histogram", labels);
  if (!s) return nullptr;
  // The bounds count only when the series is first made; a later call gets the existing histogram
  // whatever bounds it passes.
  if (!s->histogram) s->histogram = std::make_unique<Histogram>(bounds);
  return s->histogram.get();
}

bool Registry::function(std::string_view name, std::string_view help, std::string_view type, const Labels& labels,
                        std::function<double()> read) {
  std::lock_guard guard(lock_);
  Series* s = series(name, help, type, labels);
  if (!s) return false;
  // render() tests counter and gauge before read, so a function added beside either would not be
  // called. A second function for the same series replaces the first.
  if (s->counter || s->gauge) return false;
  s->read = std::move(read);
  return true;
}

bool Registry::gaugeFunction(std::string_view name, std::string_view help, const Labels& labels,
                             std::function<double()> read) {
  return function(name, help, "gauge", labels, std::move(read));
}

bool Registry::counterFunction(std::string_view name, std::string_view help, const Labels& labels,
                               std::function<double()> read) {
  return function(name, help, "counter", labels, std::move(read));
}

std::string Registry::render() const {
  std::lock_guard guard(lock_);
  std::string out;
  for (const auto& f : families_) {
    if (f->series.empty()) continue;
    appendHeader(out, f->name, f->help, f->type);
    for (const auto& s : f->series) {
      if (s->counter) {
        appendSample(out, f->name, s->labelText, s->counter->value());
      } else if (s->gauge) {
        appendSample(out, f->name, s->labelText, s->gauge->value());
      } else if (s->read) {
        // Runs with lock_ held, so a slow function delays registration and other renders too.
        double v = s->read();
        if (!std::isnan(v)) appendSample(out, f->name, s->labelText, v);
      } else if (s->histogram) {
        Histogram::Snapshot snap = s->histogram->snapshot();
        std::span<const double> bounds = s->histogram->bounds();
        const std::string bucket = f->name + "_bucket";
        // The snapshot's counts are already cumulative and are written as they stand. The last
        // entry lies past the bounds and holds the total, so it serves as both the +Inf bucket and
        // _count, and the two agree.
        for (size_t i = 0; i < bounds.size(); ++i)
          appendSample(out, bucket, labelText(s->labels, numberText(bounds[i])), snap.cumulative[i]);
        appendSample(out, bucket, labelText(s->labels, "+Inf"), snap.cumulative.back());
        appendSample(out, f->name + "_sum", s->labelText, snap.sumSeconds);
        appendSample(out, f->name + "_count", s->labelText, snap.cumulative.back());
      }
    }
  }
  return out;
}

Registry& registry() {
  // Built at the first call, once only even if several threads arrive together.
  static Registry r;
  return r;
}

}  // namespace metrics
