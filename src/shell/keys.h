#pragma once
// Which keys the shell takes. The page gets every key first; the menu's shortcuts act only on
// keys the page left (Ctrl is a game key here, where the menu's Command keys map to Ctrl).
#include <optional>

#include "window/web_events.h"

// Escape while the pointer is locked releases it, whatever the page does with the key.
bool releasesPointer(const platform::KeyPress& key, bool locked);

// The menu command of a key the page left: its shortcut (exact modifiers), or while the pointer
// is locked only the full-screen keys (Ctrl+Super+F, F11; Escape, which leaves full screen).
std::optional<platform::MenuCommand> menuCommandFor(const platform::KeyPress& key, bool locked);
