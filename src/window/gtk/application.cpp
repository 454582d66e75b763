#include "window/application.h"

#include <gtk/gtk.h>

#include <exception>
#include <utility>

#include "window/display_backend.h"
#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"
#include "window/gtk/gobject_ptr.h"

namespace platform {
namespace {

struct Run {
  std::function<void()> launched;
  std::function<void()> reopened;
  std::function<void()> terminating;
  bool started = false;
  bool failed = false;  // the shell could not start
};

// A shell that cannot start leaves nothing to show: say why and quit.
void startFailed(GApplication* application, Run* run, const char* why) {
  g_critical("Kavro could not start: %s", why);
  run->failed = true;
  g_application_quit(application);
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

Application::Application(std::string id) : id_(std::move(id)) {}
Application::~Application() = default;

int Application::run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
                     std::function<void()> terminating) {
  Run state{std::move(launched), std::move(reopened), std::move(terminating)};
  if (auto backends = allowedBackends(displayEnvironment())) gdk_set_allowed_backends(backends->c_str());
  auto application = GRef<GtkApplication>::adopt(gtk_application_new(id_.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // Both handlers point at this call's state: they go before it does.
  Connection activated(application.get(), "activate", G_CALLBACK(activate), &state);
  Connection ended(application.get(), "shutdown", G_CALLBACK(shutdown), &state);
  int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
  return state.failed ? 1 : status;
}

}  // namespace platform
