// The Prometheus text exposition format, version 0.0.4, written by hand: there is no Debian package
// of a client library, and the format is a few lines of rules. What needs care is escaping (a label
// value may hold any text, so backslash, double quote and line feed are escaped; HELP text escapes
// backslash and line feed) and numbers (integers exactly, others so that they read back the same,
// NaN and ±Inf spelt as the format wants).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

// {name="value",...} with the values escaped; "" for no labels. `le`, when given, comes last.
std::string labelText(const Labels& labels, std::string_view le = {});

void appendLabelValue(std::string& out, std::string_view value);
// "# HELP name text\n# TYPE name type\n"
void appendHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type);
// "name{labels} value\n"; `labels` already in labelText form.
void appendSample(std::string& out, std::string_view name, std::string_view labels, double value);
void appendSample(std::string& out, std::string_view name, std::string_view labels, uint64_t value);

std::string numberText(double value);

}  // namespace metrics
