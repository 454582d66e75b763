#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace world {

std::optional<std::string> ReadFile(const std::string& path);
// Writes to a temporary name beside the target, then renames over it.
bool WriteFileAtomic(const std::string& path, std::string_view bytes);
bool IsRegularFile(const std::string& path);

// gzip (RFC 1952) at the best compression.
std::string GzipCompress(std::string_view bytes);

}  // namespace world
