#pragma once
// The menu bar: "Kavro", "Edit", "View", "Window" and "Help", with the shell's own items calling back.
#include <gtk/gtk.h>

#include <functional>

#include "window/desktop.h"

namespace window {

// Installs the actions, their shortcuts and the menu bar on the application.
void installMenu(GtkApplication* application, MenuActions actions);

}  // namespace window
