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

// Adds the Help menu at the end of the menu bar.
void installHelpMenu(GtkApplication* application, std::function<void()> copyDiagnostics,
                     std::function<void()> restartCompatible);

}  // namespace platform
