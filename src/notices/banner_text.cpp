/*
 * Looks the notes up in a fixed order of kinds, since the map itself would put "clock" first.
 */
#include "notices/banner_text.h"

#include "warden/release_verdict.h"

namespace notices {

BannerState bannerFor(const std::map<std::string, std::string>& notes) {
  BannerState state;
  for (const char* kind : {"update", "data", "clock"}) {
    auto note = notes.find(kind);
    if (note == notes.end()) continue;
    // Here visible means an earlier note was added, so even one with empty text is followed by a
    // separator.
    if (state.visible) state.text += "   \u00b7   ";
    state.text += note->second;
    state.visible = true;
  }
  state.updateButton = notes.contains("update");
  return state;
}

std::string updateReadyNote(const util::JsonValue& shell) {
  return "A new Kavro (" + warden::shellLatest(shell).value_or("newer") + ") is ready.";
}

}  // namespace notices
