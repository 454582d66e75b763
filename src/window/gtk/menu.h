#pragma once
// The menu bar: "Kavro", "Edit", "View" and "Window", with the shell's own items calling back.
#include <gtk/gtk.h>

#include <functional>

namespace platform {

struct MenuActions {
  std::function<void()> about;
  std::function<void()> reload;
  std::function<void()> castle;
};

// Installs the actions, their shortcuts and the menu bar on the application.
void installMenu(GtkApplication* application, MenuActions actions);

}  // namespace platform
