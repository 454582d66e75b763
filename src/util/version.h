#pragma once
#include <optional>
#include <string_view>

namespace util {

// Dotted version order: -1 when a is older than b, 0 when equal, +1 when newer.
// A missing version counts as "0"; each component is worth its leading decimal number.
int KavroVersionCompare(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace util
