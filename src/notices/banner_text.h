#pragma once
// What the banner shows for the current notes: the "update", "data" and "clock" notes in that
// order, joined by "   ·   ". Notes of other kinds are kept but never shown.
#include <map>
#include <string>

struct BannerState {
  std::string text;
  bool updateButton = false;
  bool visible = false;
};

BannerState bannerFor(const std::map<std::string, std::string>& notes);
