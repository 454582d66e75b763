#include "window/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <exception>
#include <string>
#include <utility>

#include "platform/log.h"
#include "window/display_backend.h"
#include "window/gtk/boundary.h"
#include "window/gtk/compositor_protocols.h"
#include "window/gtk/connection.h"
#include "window/gtk/gobject_ptr.h"

namespace window {
namespace {

struct Run {
  std::function<void()> launched;
  std::function<void()> reopened;
  std::function<void()> terminating;
  const Identity* identity = nullptr;
  bool started = false;
  bool failed = false;  // the shell could not start
};

// A shell that cannot start leaves nothing to show: say why and quit.
void startFailed(GApplication* application, Run* run, const char* why) {
  g_critical("Kavro could not start: %s", why);
  run->failed = true;
  g_application_quit(application);
}

// Which display system GDK opened: the log says it, since it decides how pointer lock works.
const char* displaySystem() {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return "Wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) return "X11";
#endif
  return display ? G_OBJECT_TYPE_NAME(display) : "none";
}

// Every window, the About box included, shows the icon the desktop entry names.
void showIcon(const Identity& identity) {
  if (!identity.iconDir.empty()) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), identity.iconDir.c_str());
  }
  gtk_window_set_default_icon_name(identity.id.c_str());
}

void activate(GApplication* application, Run* run) {
  // The first activation starts the shell; a second launch only brings its window back.
  if (run->started) {
    catchAll("reopen", [&] {
      if (run->reopened) run->reopened();
    });
    return;
  }
  run->started = true;
  platform::logEvent(std::string("display: ") + displaySystem());
  showIcon(*run->identity);
  // The shell's windows keep the application alive; it quits when the main window closes.
  g_application_hold(application);
  try {
    if (run->launched) run->launched();
  } catch (const std::exception& error) {
    startFailed(application, run, error.what());
  } catch (...) {
    startFailed(application, run, "an unknown exception");
  }
}

void shutdown(GApplication*, Run* run) {
  catchAll("shutdown", [&] {
    if (run->terminating) run->terminating();
  });
}

}  // namespace

Application::Application(Identity identity) : identity_(std::move(identity)) {}
Application::~Application() = default;

std::string Application::engineVersion() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

std::string Application::toolkitVersion() {
  return std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version());
}

int Application::run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
                     std::function<void()> terminating) {
  Run state{std::move(launched), std::move(reopened), std::move(terminating), &identity_};
  DisplayEnvironment display = displayEnvironment();
  if (waylandSession(display)) display.compositorLocksPointers = compositorLocksPointers();
  if (auto backends = allowedBackends(display)) gdk_set_allowed_backends(backends->c_str());
  // Before GTK starts, which would take both from argv[0] (bin/kavro, a link, says "kavro").
  g_set_prgname(identity_.windowClass.c_str());
  gdk_set_program_class(identity_.windowClass.c_str());
  auto application =
      GRef<GtkApplication>::adopt(gtk_application_new(identity_.id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // Both handlers point at this call's state: they go before it does.
  Connection activated(application.get(), "activate", G_CALLBACK(activate), &state);
  Connection ended(application.get(), "shutdown", G_CALLBACK(shutdown), &state);
  int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
  return state.failed ? 1 : status;
}

}  // namespace window
