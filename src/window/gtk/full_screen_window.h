#pragma once
// The main window's full screen: the player's toggles, the window manager's word and a page
// element's requestFullscreen() all go through one value (window/full_screen.h), whose actions
// this applies to the window, its menu bar, the page and the saved preference.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "window/full_screen.h"
#include "window/gtk/connection.h"

namespace window {

class FullScreenWindow {
 public:
  // save gets the player's preference whenever the player's full screen begins or ends; a window
  // without one (a popup) keeps no preference and has no menu bar to hide.
  FullScreenWindow(GtkWindow* window, WebKitWebView* view, std::function<void(bool)> save);
  ~FullScreenWindow();
  FullScreenWindow(const FullScreenWindow&) = delete;
  FullScreenWindow& operator=(const FullScreenWindow&) = delete;

  void toggle() { apply(FullScreenEvent::Toggle); }
  void leave() {
    if (state_.window) toggle();
  }
  // The full screen of the window with this object, if any: the menu's and the keys' one way in.
  static FullScreenWindow* of(GtkWindow* window);

 private:
  void apply(FullScreenEvent event);
  static gboolean stateChanged(GtkWidget*, GdkEventWindowState* event, FullScreenWindow* self) noexcept;
  static gboolean pageEntered(WebKitWebView*, FullScreenWindow* self) noexcept;
  static gboolean pageLeft(WebKitWebView*, FullScreenWindow* self) noexcept;

  GtkWindow* window_;  // not ours: the shell window's, which outlives this
  WebKitWebView* view_;
  std::function<void(bool)> save_;
  FullScreenState state_;
  std::vector<Connection> handlers_;
};

}  // namespace window
