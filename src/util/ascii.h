#pragma once
// Protocol names (header names, methods, file extensions) compared the way HTTP compares them:
// ASCII letters without regard to case, every other byte as it is, whatever the locale.
#include <string_view>

// True when a and b have the same length and differ at most in the case of ASCII letters.
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b);
