/*
 * Folds case for ASCII letters only: the string versions and the comparison go through the
 * single-character functions, so other bytes pass unchanged.
 */
#include "util/ascii.h"

#include <algorithm>

namespace util {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiLower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = asciiLower(c);
  return folded;
}

std::string asciiUpper(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = asciiUpper(c);
  return folded;
}

// The four-iterator std::equal also compares lengths, so "ab" and "abc" differ and neither view is
// read past its end.
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace util
