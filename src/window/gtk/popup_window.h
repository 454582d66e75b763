#pragma once
// Popup windows: a window of its own for a page's new-window request, whose web view is related
// to the opener's (same context, scheme and settings). The engine gives a view it asked for the
// opener's scripts and channel whatever content manager the view is made with, so the main view's
// relay tells its own documents from a popup's (see connectMessages).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "window/shell_delegate.h"

namespace window {

struct PopupSetup {
  ShellDelegate* delegate = nullptr;
  WebKitUserContentManager* content = nullptr;  // the popups' own, held by the main window
  std::string title;
  GtkWindow* mainWindow = nullptr;
  std::function<GtkWidget*(WebKitWebView* opener)> openPopup;  // for a popup's own new windows
};

// Makes the popup, hands it to the delegate and answers its web view, which the engine loads.
// The window shows once the page's window features are known.
GtkWidget* openPopup(WebKitWebView* opener, const PopupSetup& setup);

}  // namespace window
