#pragma once
// Protocol names (header names, methods, file extensions, URL schemes and hosts) compared and
// folded the way HTTP does it: ASCII letters without regard to case, every other byte as it is,
// whatever the locale. Never std::tolower or std::toupper: those follow the locale.
#include <string>
#include <string_view>

namespace util {

char asciiLower(char c);
char asciiUpper(char c);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// True when a and b have the same length and differ at most in the case of ASCII letters.
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace util
