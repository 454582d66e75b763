#pragma once
// Facts about UTF-8 text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The length in UTF-16 code units; none when the bytes are not UTF-8.
std::optional<size_t> utf16Length(std::string_view text);

// Text made safe to place in an HTML element or attribute: & < > " ' become character references.
std::string htmlEscape(std::string_view text);

}  // namespace platform
