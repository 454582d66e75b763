/*
 * Answers the shell's desktop requests with GTK calls. The menu and quitting act on the process's
 * default GApplication and do nothing while there is none.
 */
#include <gtk/gtk.h>

#include <utility>

#include "window/gtk/gtk_desktop.h"
#include "window/gtk/menu.h"

namespace window {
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

  void copyToClipboard(const std::string& text) override {
    // CLIPBOARD serves explicit copy and paste, PRIMARY the middle-click paste, so the text goes
    // to both. The size is in bytes, as GTK expects, not in characters.
    for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY}) {
      gtk_clipboard_set_text(gtk_clipboard_get(selection), text.c_str(), static_cast<gint>(text.size()));
    }
  }
};

}  // namespace

Desktop& gtkDesktop() {
  static GtkDesktop desktop;
  return desktop;
}

}  // namespace window
