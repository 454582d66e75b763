#pragma once
// The main window's frame as the defaults store keeps it under "KavroMain": "x y width height",
// whole numbers separated by one space; x and y may be negative (a window left of or above the
// first screen), the size may not.
#include <optional>
#include <string>
#include <string_view>

namespace window {

struct SavedFrame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SavedFrame&) const = default;
};

// The frame the text names, or none for anything else (signs on the size, spaces, other text).
std::optional<SavedFrame> savedFrameOf(std::string_view text);
std::string savedFrameText(const SavedFrame& frame);

}  // namespace window
