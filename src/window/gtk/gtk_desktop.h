#pragma once
// The GTK desktop: the application's menu bar, the GTK main window, and quitting the GTK
// application. The only way the shell reaches them.
#include <memory>

#include "window/desktop.h"

namespace window {

// The desktop of the running GTK application (window/application.h).
Desktop& gtkDesktop();

std::unique_ptr<ShellWindow> makeGtkShellWindow(ShellDelegate& delegate, const WebSetup& web,
                                                const WindowSetup& window);

}  // namespace window
