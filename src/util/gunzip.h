#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Inflates the first member of a complete gzip file. None on any failure or when the output
// outgrows the ceiling (the working buffer may not double once it is past 96 MiB).
std::optional<std::string> KavroGunzip(std::string_view gz);

// The working buffer's starting size: six times the input, at least 64 KiB.
size_t KavroGunzipStartSize(size_t inputLength);
