#pragma once
// Keys belong to the page first. The focused web view hands each key to the page; when the page
// leaves it (no preventDefault on keydown), the engine sends the same event to the window again,
// and only then may the menu's shortcut for it run. The application's accelerators are never
// consulted, since GTK would run them before the page sees the key.
#include <gtk/gtk.h>

#include "window/gtk/connection.h"
#include "window/shell_delegate.h"

namespace window {

Connection routeKeys(GtkWindow* window, ShellDelegate& delegate);

}  // namespace window
