#pragma once
// What the shell asks of the desktop it runs on: its menu bar, its main window, and the way out.
// No GTK type appears here; everything runs on the main thread. The GTK backend gives the real
// one (window/gtk/gtk_desktop.h); tests give one that records.
#include <functional>
#include <memory>
#include <string>

#include "window/shell_window.h"

namespace window {

class ShellDelegate;

// The menu bar's own items.
struct MenuActions {
  std::function<void()> about;
  std::function<void()> reload;
  std::function<void()> castle;
  // The Help menu's, after the other four: "Copy Diagnostics" and "Restart in Compatible
  // Graphics Mode".
  std::function<void()> copyDiagnostics;
  std::function<void()> restartCompatible;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The menu bar, built before any window.
  virtual void buildMenu(MenuActions actions) = 0;
  virtual std::unique_ptr<ShellWindow> openWindow(ShellDelegate& delegate, const WebSetup& web,
                                                  const WindowSetup& window) = 0;
  // Ends the application's main loop.
  virtual void quit() = 0;
  // Puts text on the desktop's clipboard (and its primary selection).
  virtual void copyToClipboard(const std::string& text) = 0;
};

}  // namespace window
