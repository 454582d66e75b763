// Response heads as curl hands them over, one line at a time (the input split after each "\n").
// A completed head is a final answer with a three-digit status, its fields named and trimmed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/head_reader.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::HeadReader reader;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    long code = http::parseStatusLine(line);
    if (code != 0 && (code < 1 || code > 999)) __builtin_trap();
    auto event = reader.line(line);
    if (event == http::HeadReader::Event::BlockComplete && !reader.complete()) __builtin_trap();
  }
  if (!reader.complete()) return 0;
  if (reader.status() < 200 || reader.status() > 999) __builtin_trap();
  if (reader.expectedBodyBytes() < -1) __builtin_trap();
  for (const auto& [name, value] : reader.headers()) {
    if (name.empty() || name.find(':') != std::string::npos || isSpace(name.front())) __builtin_trap();
    if (!value.empty() && (isSpace(value.front()) || isSpace(value.back()))) __builtin_trap();
  }
  reader.mayRedirect();
  return 0;
}
