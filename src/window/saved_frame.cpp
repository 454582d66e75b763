/*
 * Turns a window frame into one line of text and back. Reading cuts each field off the front of
 * the text and gives up at the first that is missing or no int, so the caller gets a whole frame
 * or none.
 */
#include "window/saved_frame.h"

#include <array>
#include <cstdint>
#include <limits>

#include "util/whole_number.h"

namespace window {
namespace {

// A whole number with one leading "-" at most; the digits go through the strict reader.
std::optional<int> signedWholeNumber(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // 64 bits, since the magnitude of -2147483648 does not fit an int; the range is checked once the
  // sign is back.
  auto magnitude = util::KavroWholeNumber<int64_t>(text);
  if (!magnitude) return std::nullopt;
  int64_t value = negative ? -*magnitude : *magnitude;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<SavedFrame> savedFrameOf(std::string_view text) {
  std::array<int, 4> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    // The last field takes all that is left: "1 2 3 4 5" hands "4 5" to the number reader, not a
    // silent 4.
    size_t end = i + 1 < numbers.size() ? text.find(' ') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto number = signedWholeNumber(text.substr(0, end));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    text.remove_prefix(i + 1 < numbers.size() ? end + 1 : end);
  }
  if (numbers[2] < 0 || numbers[3] < 0) return std::nullopt;
  return SavedFrame{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::string savedFrameText(const SavedFrame& frame) {
  return std::to_string(frame.x) + " " + std::to_string(frame.y) + " " + std::to_string(frame.width) + " " +
         std::to_string(frame.height);
}

}  // namespace window
