/*
 * Looks up a key press in one shortcut table and lets the pointer lock veto the result. Escape
 * matters to both functions: under lock it releases the pointer, and it still maps to
 * LeaveFullScreen when looked up.
 */
#include "shell/keys.h"

#include <string_view>

namespace shell {

namespace {

using window::MenuCommand;

// A modifier that a row leaves out is false, so that key must be up.
struct Shortcut {
  std::string_view key;
  bool control = false, shift = false, alt = false, super = false;
  MenuCommand command;
};

// The menu's keys, as the menu shows them.
constexpr Shortcut kShortcuts[] = {
    {.key = "h", .control = true, .command = MenuCommand::Hide},
    {.key = "q", .control = true, .command = MenuCommand::Quit},
    {.key = "r", .control = true, .command = MenuCommand::Reload},
    {.key = "f", .control = true, .super = true, .command = MenuCommand::FullScreen},
    {.key = "F11", .command = MenuCommand::FullScreen},
    {.key = "Escape", .command = MenuCommand::LeaveFullScreen},
    {.key = "m", .control = true, .command = MenuCommand::Minimize},
    {.key = "w", .control = true, .command = MenuCommand::Close},
};

}  // namespace

bool releasesPointer(const window::KeyPress& key, bool locked) { return locked && key.key == "Escape"; }

std::optional<MenuCommand> menuCommandFor(const window::KeyPress& key, bool locked) {
  for (const Shortcut& shortcut : kShortcuts) {
    // Ctrl+Alt+R is therefore no Reload, and Ctrl+F without Super matches no row.
    if (key.key != shortcut.key || key.control != shortcut.control || key.shift != shortcut.shift ||
        key.alt != shortcut.alt || key.super != shortcut.super) {
      continue;
    }
    bool fullScreenKey =
        shortcut.command == MenuCommand::FullScreen || shortcut.command == MenuCommand::LeaveFullScreen;
    // Under lock Ctrl+W ends here with no command, while F11 goes on to FullScreen.
    if (locked && !fullScreenKey) return std::nullopt;
    return shortcut.command;
  }
  return std::nullopt;
}

}  // namespace shell
