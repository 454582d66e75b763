/*
 * Runs the GTK application and turns its activate and shutdown signals into the callbacks given to
 * run(). Both handlers share one Run record on run()'s stack, which stays valid because the
 * signals arrive before g_application_run returns. buildMenu and quit reach the application
 * through GLib's default instance and do nothing while there is none.
 */
#include <gtk/gtk.h>

#include <utility>

#include "platform/gtk/menu.h"
#include "platform/shell_window.h"

namespace platform {
namespace {

struct Run {
  std::function<void()> launched;
  std::function<void()> reopened;
  std::function<void()> terminating;
  bool started = false;
};

void activate(GApplication*, Run* run) {
  // The first activation starts the shell; a second launch only brings its window back.
  if (!run->started) {
    // Set before launched() is called, so an activation that arrives while it is still working
    // counts as a reopening and not as a second start.
    run->started = true;
    // The shell's windows keep the application alive; it quits when the main window closes.
    g_application_hold(g_application_get_default());
    if (run->launched) run->launched();
  } else if (run->reopened) {
    run->reopened();
  }
}

}  // namespace

Application::Application(std::string id) : id_(std::move(id)) {}
Application::~Application() = default;

void Application::buildMenu(std::function<void()> about, std::function<void()> reload, std::function<void()> castle) {
  auto* application = GTK_APPLICATION(g_application_get_default());
  if (!application) return;
  installMenu(application, {std::move(about), std::move(reload), std::move(castle)});
}

int Application::run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
                     std::function<void()> terminating) {
  Run state{std::move(launched), std::move(reopened), std::move(terminating)};
  GtkApplication* application = gtk_application_new(id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &state);
  g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, Run* run) {
    if (run->terminating) run->terminating();
  }), &state);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}

// g_application_quit ends the main loop even though the hold taken in activate is still in place.
void Application::quit() {
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
}

}  // namespace platform
