#pragma once
// Which keys the shell takes. The page gets every key first; the menu's shortcuts act only on
// keys the page left (Ctrl is a game key here, where the menu's Command keys map to Ctrl).
#include <optional>

#include "window/web_events.h"

namespace shell {

// Escape while the pointer is locked releases it, whatever the page does with the key.
bool releasesPointer(const window::KeyPress& key, bool locked);

// The menu command of a key the page left: its shortcut (exact modifiers), or while the pointer
// is locked only the full-screen keys (Ctrl+Super+F, F11; Escape, which leaves full screen).
std::optional<window::MenuCommand> menuCommandFor(const window::KeyPress& key, bool locked);

}  // namespace shell
