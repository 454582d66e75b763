#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Standard alphabet with "=" padding. Strict: a length that is not a multiple of four, any
// character outside the alphabet (line breaks included), misplaced padding or non-zero
// trailing bits fail the decode.
std::optional<std::string> KavroBase64Decode(std::string_view text);
std::string KavroBase64Encode(std::string_view bytes);

}  // namespace util
