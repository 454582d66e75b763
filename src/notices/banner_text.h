#pragma once
// What the banner shows for the current notes: the "update", "data" and "clock" notes in that
// order, joined by "   ·   ". Notes of other kinds are kept but never shown.
#include <map>
#include <string>

#include "util/json.h"

namespace notices {

struct BannerState {
  std::string text;
  bool updateButton = false;
  bool visible = false;
};

BannerState bannerFor(const std::map<std::string, std::string>& notes);

// The "update" note for a newer shell: "A new Kavro (1.3) is ready.", "newer" when the section
// names no "latest".
std::string updateReadyNote(const util::JsonValue& shell);

}  // namespace notices
