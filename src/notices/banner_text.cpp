#include "notices/banner_text.h"

BannerState bannerFor(const std::map<std::string, std::string>& notes) {
  BannerState state;
  for (const char* kind : {"update", "data", "clock"}) {
    auto note = notes.find(kind);
    if (note == notes.end()) continue;
    if (state.visible) state.text += "   \u00b7   ";
    state.text += note->second;
    state.visible = true;
  }
  state.updateButton = notes.contains("update");
  return state;
}
