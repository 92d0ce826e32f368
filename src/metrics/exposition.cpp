/*
 * Appends metric headers and samples to a string as Prometheus text, with labels rendered once by
 * labelText and passed on as finished text.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

#include "common/escape.h"

namespace metrics {

void appendLabelValue(std::string& out, std::string_view value) {
  common::escape::append<common::escape::kPrometheusLabelValue>(out, value);
}

std::string labelText(const Labels& labels, std::string_view le) {
  if (labels.empty() && le.empty()) return {};
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    if (out.size() > 1) out.push_back(',');
    out += name;
    out += "=\"";
    appendLabelValue(out, value);
    out.push_back('"');
  }
  // le goes in unescaped, so it must be plain number text such as numberText's.
  if (!le.empty()) {
    if (out.size() > 1) out.push_back(',');
    out += "le=\"";
    out += le;
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

void appendHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out.push_back(' ');
  common::escape::append<common::escape::kPrometheusHelp>(out, help);
  out += "\n# TYPE ";
  out += name;
  out.push_back(' ');
  out += type;
  out.push_back('\n');
}

std::string numberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain notation where it stays short (bucket bounds read as "0.0005", not "5e-04").
  char buf[64];
  const double magnitude = std::fabs(value);
  // The range also keeps fixed notation within buf: 1e300 would need 301 digits. Without a
  // precision, to_chars writes the shortest text that reads back as the same value.
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

void appendSample(std::string& out, std::string_view name, std::string_view labels, double value) {
  out += name;
  out += labels;
  out.push_back(' ');
  out += numberText(value);
  out.push_back('\n');
}

// Kept apart from the double form because a double is exact only up to 2^53: 9007199254740993
// would lose its last digit.
void appendSample(std::string& out, std::string_view name, std::string_view labels, uint64_t value) {
  out += name;
  out += labels;
  out.push_back(' ');
  out += std::to_string(value);
  out.push_back('\n');
}

}  // namespace metrics
