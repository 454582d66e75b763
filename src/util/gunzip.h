#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Inflates the first member of a complete gzip file; bytes after its trailer are ignored. None on
// any failure or when the output is longer than KavroGunzipCeiling of the input's length.
std::optional<std::string> KavroGunzip(std::string_view gz);

// The working buffer's starting size: six times the input, at least 64 KiB.
size_t KavroGunzipStartSize(size_t inputLength);

// The largest output: the first size past 96 MiB that doubling reaches from the starting size
// (the starting size itself when that is past 96 MiB already).
size_t KavroGunzipCeiling(size_t inputLength);

}  // namespace util
