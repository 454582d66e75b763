#include "handler/ranges.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "util/ascii.h"
#include "util/whole_number.h"

namespace handler {

namespace {

constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits; a value beyond 2^63 - 1 counts as 2^63 - 1.
uint64_t decimal(std::string_view digits) {
  auto value = util::KavroWholeNumber<uint64_t>(digits);  // digits only: none means too large for 64 bits
  return value ? std::min(*value, kLargest) : kLargest;
}

// The two groups of "bytes=(digits)-(digits)", each possibly empty; none when the value is
// anything else.
std::optional<std::pair<std::string_view, std::string_view>> rangeGroups(std::string_view value) {
  constexpr std::string_view unit = "bytes=";
  if (value.substr(0, unit.size()) != unit) return std::nullopt;
  std::string_view bounds = value.substr(unit.size());
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = bounds.substr(0, dash);
  std::string_view last = bounds.substr(dash + 1);
  if (!allDigits(first) || !allDigits(last)) return std::nullopt;
  return std::pair{first, last};
}

}  // namespace

ByteRange rangeFor(std::optional<std::string_view> value, uint64_t size) {
  ByteRange whole{ByteRange::Kind::whole, 0, size == 0 ? 0 : size - 1};
  if (!value || value->empty() || size == 0) return whole;
  auto groups = rangeGroups(*value);
  if (!groups) return whole;
  auto [first, last] = *groups;
  uint64_t start = 0;
  uint64_t end = size - 1;
  if (!first.empty()) {
    start = decimal(first);
    if (!last.empty()) end = std::min(decimal(last), size - 1);
  } else if (!last.empty()) {
    uint64_t suffix = decimal(last);
    start = suffix <= size ? size - suffix : 0;
  }
  if (start <= end && start < size) return {ByteRange::Kind::partial, start, end};
  return {ByteRange::Kind::unsatisfiable, 0, 0};
}

std::string contentRange(const ByteRange& range, uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(size);
}

std::string unsatisfiableRange(uint64_t size) { return "bytes */" + std::to_string(size); }

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"flac", "audio/flac"},
      {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},
      {"gz", "application/gzip"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"json", "application/json"},
      {"ktx2", "image/ktx2"},
      {"m4a", "audio/mp4"},
      {"md", "text/plain"},
      {"mp3", "audio/mpeg"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"png", "image/png"},
      {"txt", "text/plain"},
      {"wav", "audio/wav"},
      {"webp", "image/webp"},
  }};
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (util::asciiEqualIgnoringCase(extension, known)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace handler
