/*
 * Checks which menu command a key press runs and when a key press frees a locked pointer. The
 * table puts each press to menuCommandFor twice, with the pointer unlocked and locked, and the
 * last test asks releasesPointer on its own.
 */
#include "shell/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {

namespace {

using window::KeyPress;
using window::MenuCommand;

// The four flags are positional: Ctrl, Shift, Alt, Super, as the case names below show.
KeyPress ctrl(std::string key) { return {std::move(key), true, false, false, false}; }

}  // namespace

TEST(ShellKeys, KeysThePageLeftRunTheMenuShortcutsAndOnlyTheFullScreenKeysWhileLocked) {
  struct Case {
    const char* name;
    KeyPress key;
    // An empty value means the press runs no menu command. Under the lock only the full-screen and
    // plain Escape rows keep one, so Ctrl+W can't close the window in the middle of play.
    std::optional<MenuCommand> unlocked, locked;
  };
  const Case cases[] = {
      {"Ctrl+W", ctrl("w"), MenuCommand::Close, std::nullopt},
      {"Ctrl+Q", ctrl("q"), MenuCommand::Quit, std::nullopt},
      {"Ctrl+H", ctrl("h"), MenuCommand::Hide, std::nullopt},
      {"Ctrl+Alt+H is not Hide", {"h", true, false, true, false}, std::nullopt, std::nullopt},
      {"Ctrl+M", ctrl("m"), MenuCommand::Minimize, std::nullopt},
      {"Ctrl+R", ctrl("r"), MenuCommand::Reload, std::nullopt},
      {"Ctrl+Super+F", {"f", true, false, false, true}, MenuCommand::FullScreen, MenuCommand::FullScreen},
      {"F11", {"F11", false, false, false, false}, MenuCommand::FullScreen, MenuCommand::FullScreen},
      {"Ctrl+F alone reaches nothing", ctrl("f"), std::nullopt, std::nullopt},
      {"W alone", {"w", false, false, false, false}, std::nullopt, std::nullopt},
      {"Ctrl+Shift+W is not Ctrl+W", {"w", true, true, false, false}, std::nullopt, std::nullopt},
      {"Ctrl+Super+W", {"w", true, false, false, true}, std::nullopt, std::nullopt},
      {"Ctrl+C is the web view's", ctrl("c"), std::nullopt, std::nullopt},
      {"Escape leaves full screen",
       {"Escape", false, false, false, false},
       MenuCommand::LeaveFullScreen,
       MenuCommand::LeaveFullScreen},
      {"Shift+Escape", {"Escape", false, true, false, false}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menuCommandFor(c.key, false), c.unlocked);
    EXPECT_EQ(menuCommandFor(c.key, true), c.locked);
  }
}

TEST(ShellKeys, EscapeReleasesALockedPointerOnly) {
  EXPECT_TRUE(releasesPointer({"Escape", false, false, false, false}, true));
  // Modifiers make no difference here: Ctrl+Escape still frees the pointer, while menuCommandFor
  // is stricter and gives nothing for Shift+Escape.
  EXPECT_TRUE(releasesPointer({"Escape", true, false, false, false}, true));
  EXPECT_FALSE(releasesPointer({"Escape", false, false, false, false}, false));
  EXPECT_FALSE(releasesPointer(ctrl("w"), true));
  EXPECT_FALSE(releasesPointer({"F11", false, false, false, false}, true));
}

}  // namespace shell
