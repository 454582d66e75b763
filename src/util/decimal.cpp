#include "util/decimal.h"

#include <charconv>
#include <system_error>

namespace util {

std::string KavroDecimal(double value, int digits) {
  char text[400];  // the longest fixed double (about 310 digits) with the digits asked for here
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

std::string KavroDecimal(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

}  // namespace util
