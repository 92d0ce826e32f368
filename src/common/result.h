// Errors as values: every fallible operation returns its value or an error, by default a text.
#pragma once

#include <concepts>
#include <expected>
#include <string>

namespace common {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// A failed Result of any value type, carrying `text`.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// A failed Result of any value type carrying an error that is not a text (a code and its detail).
template <class E>
  requires(!std::convertible_to<E, std::string>)
std::unexpected<E> fail(E error) {
  return std::unexpected<E>(std::move(error));
}

}  // namespace common
