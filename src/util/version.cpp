/*
 * Orders dotted versions by splitting both at the dots and comparing the parts as numbers from the
 * left, so the first difference decides and "1.10" is newer than "1.9". The parts are views into
 * the caller's text and are dropped before the comparison returns.
 */
#include "util/version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace util {

namespace {

std::vector<std::string_view> componentsOf(std::string_view version) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    // Text without a dot, even empty text, gives one part; a trailing dot adds an empty part,
    // worth 0.
    if (dot == std::string_view::npos) {
      parts.push_back(version.substr(start));
      return parts;
    }
    parts.push_back(version.substr(start, dot - start));
    start = dot + 1;
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Leading white space, an optional sign, then digits; no digits is 0; clamps to the int64 range.
int64_t valueOf(std::string_view component) {
  size_t i = 0;
  while (i < component.size() && isSpace(component[i])) ++i;
  bool negative = false;
  if (i < component.size() && (component[i] == '+' || component[i] == '-')) {
    negative = component[i] == '-';
    ++i;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
  uint64_t magnitude = 0;
  for (; i < component.size() && component[i] >= '0' && component[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(component[i] - '0');
    // Tests before multiplying, so nothing wraps. At 922337203685477580 with a positive limit, a
    // next digit 7 still fits, while 8 clamps to the limit, where further digits leave it.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // This magnitude has no positive int64 counterpart to negate.
  if (magnitude == kMaxPositive + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

}  // namespace

int KavroVersionCompare(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  const auto left = componentsOf(a.value_or("0"));
  const auto right = componentsOf(b.value_or("0"));
  const size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, so "1.2" equals "1.2.0".
    int64_t x = i < left.size() ? valueOf(left[i]) : 0;
    int64_t y = i < right.size() ? valueOf(right[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace util
