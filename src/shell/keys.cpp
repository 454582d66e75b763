#include "shell/keys.h"

#include <string_view>

namespace {

using platform::MenuCommand;

struct Shortcut {
  std::string_view key;
  bool control, shift, alt, super;
  MenuCommand command;
};

// The menu's keys, as the menu shows them.
constexpr Shortcut kShortcuts[] = {
    {"h", true, false, false, false, MenuCommand::Hide},
    {"h", true, false, true, false, MenuCommand::HideOthers},
    {"q", true, false, false, false, MenuCommand::Quit},
    {"r", true, false, false, false, MenuCommand::Reload},
    {"f", true, false, false, true, MenuCommand::FullScreen},
    {"F11", false, false, false, false, MenuCommand::FullScreen},
    {"Escape", false, false, false, false, MenuCommand::LeaveFullScreen},
    {"m", true, false, false, false, MenuCommand::Minimize},
    {"w", true, false, false, false, MenuCommand::Close},
};

}  // namespace

bool releasesPointer(const platform::KeyPress& key, bool locked) { return locked && key.key == "Escape"; }

std::optional<MenuCommand> menuCommandFor(const platform::KeyPress& key, bool locked) {
  for (const Shortcut& shortcut : kShortcuts) {
    if (key.key != shortcut.key || key.control != shortcut.control || key.shift != shortcut.shift ||
        key.alt != shortcut.alt || key.super != shortcut.super) {
      continue;
    }
    bool fullScreenKey =
        shortcut.command == MenuCommand::FullScreen || shortcut.command == MenuCommand::LeaveFullScreen;
    if (locked && !fullScreenKey) return std::nullopt;
    return shortcut.command;
  }
  return std::nullopt;
}
