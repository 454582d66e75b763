#include <gtk/gtk.h>

#include <utility>

#include "window/gtk/gtk_desktop.h"
#include "window/gtk/menu.h"

namespace platform {
namespace {

class GtkDesktop final : public Desktop {
 public:
  void buildMenu(MenuActions actions) override {
    auto* application = GTK_APPLICATION(g_application_get_default());
    if (!application) return;
    installMenu(application, std::move(actions));
  }

  std::unique_ptr<ShellWindow> openWindow(ShellDelegate& delegate, const WebSetup& web,
                                          const WindowSetup& window) override {
    return makeGtkShellWindow(delegate, web, window);
  }

  void quit() override {
    if (GApplication* application = g_application_get_default()) g_application_quit(application);
  }
};

}  // namespace

Desktop& gtkDesktop() {
  static GtkDesktop desktop;
  return desktop;
}

}  // namespace platform
