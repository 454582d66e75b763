#pragma once
// Full screen of the main window, as one value changed by one function. The player's ways in and
// out (the menu, F11, Ctrl+Super+F, the page's "fullscreen" message, the start-up restore, Escape)
// and a page element's own requestFullscreen() drive the same window; only the player's changes
// are the saved preference. The menu bar is hidden while the window is full screen.
#include <optional>

namespace window {

enum class FullScreenEvent {
  Toggle,         // the player's toggle
  PageEntered,    // a page element asked for full screen
  PageLeft,       // the page's element left full screen
  WindowEntered,  // the window manager made the window full screen
  WindowLeft,     // and back
};

struct FullScreenState {
  bool window = false;   // full screen, as the window manager last said
  bool page = false;     // a page element holds full screen
  bool forPage = false;  // the window went full screen for the page, and leaves with it
  // Who asked for the window change under way: the page, or (when false) the player or the
  // window manager itself.
  bool pageAsked = false;
};

struct FullScreenActions {
  std::optional<bool> setWindow;  // make the window full screen, or not
  std::optional<bool> save;       // the player's preference to write
  std::optional<bool> menuBar;    // show the menu bar, or hide it
  bool leavePage = false;         // ask the page's element to leave full screen
};

struct FullScreenStep {
  FullScreenState state;
  FullScreenActions actions;
};

FullScreenStep nextFullScreen(FullScreenState state, FullScreenEvent event);

}  // namespace window
