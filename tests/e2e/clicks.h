#pragma once
// The player's clicks in the main window, for what a page may do only on a click, and the windows
// that show for them.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"

namespace e2e {

// The ids of the visible windows titled "Kavro", the main window's first.
inline std::vector<std::string> kavroWindows(const Desktop& desktop) {
  std::istringstream lines(desktop.xdotool("search --onlyvisible --name '^Kavro$'"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// Clicks the page near the main window's bottom-left corner, which popups (centred on the screen)
// leave uncovered, until count windows titled "Kavro" show. A click before the page listens for
// one does nothing, so the clicks go on until the windows show or the time is up.
inline bool clickUntilWindows(const Desktop& desktop, const Frame& main, size_t count, double seconds = 30) {
  std::string at = std::to_string(main.x + 40) + " " + std::to_string(main.y + main.height - 40);
  return waitFor(
      [&] {
        if (kavroWindows(desktop).size() >= count) return true;
        desktop.xdotool("mousemove " + at + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return kavroWindows(desktop).size() >= count;
      },
      seconds);
}

}  // namespace e2e
