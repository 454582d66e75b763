#pragma once
// The one reader for numbers that come from outside (headers, settings, journals, /proc): a whole
// number in plain decimal digits and nothing else. No sign, no space, no exponent, no "0x", no
// trailing text, and a value that fits T; anything else is absent rather than a guess.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace util {

template <class T>
std::optional<T> KavroWholeNumber(std::string_view text) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace util
