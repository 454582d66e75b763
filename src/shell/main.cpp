// The program Kavro: one application object for the life of the process.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "config/settings.h"
#include "platform/defaults.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/log_file.h"
#include "shell/app.h"
#include "updater/bundle/relaunch.h"
#include "window/application.h"
#include "window/gtk/gtk_desktop.h"
#include "window/page_sandbox.h"
#include "window/rendering_mode.h"

namespace {

// The install is Kavro.app/Contents/MacOS/Kavro, with its resources in Contents/Resources.
std::string resourceDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "Resources";
  std::string exe(path, static_cast<size_t>(n));
  std::string dir = exe.substr(0, exe.find_last_of('/'));
  return dir.substr(0, dir.find_last_of('/')) + "/Resources";
}

}  // namespace

int main(int argc, char** argv) {
  platform::startLogFile(platform::userFolder(platform::UserFolder::State) + "/Kavro");
  // A page that stops reading an answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  updater::bundle::settleAtStart();
  // The engine reads its rendering variables when its processes start: before GTK does.
  auto rendering = window::renderingModeOf(platform::Defaults::standard().string("KavroRendering"));
  window::applyRenderingMode(rendering);
  platform::logEvent(std::string("Kavro ") + config::KavroAppVersion + " on WebKitGTK " +
                     window::Application::engineVersion() + ", GTK " + window::Application::toolkitVersion() +
                     "; rendering " + window::renderingDescription(rendering));
  // Decided before the first web view, by a trial run of bubblewrap that takes a tenth of a second:
  // on a thread of its own, so that the window's first frame does not wait for it (the web view
  // does). A system that cannot give it is named once the window is up.
  std::thread sandboxTrial([] { window::pageSandbox(); });
  std::string resources = resourceDir();
  auto app = std::make_shared<shell::KavroApp>(resources, platform::Defaults::standard(), window::gtkDesktop());
  // The desktop entry is org.kavro.kavro.desktop, with StartupWMClass=Kavro and the icon of that id.
  window::Application application({"org.kavro.kavro", "Kavro", resources});
  int status = application.run(
      argc, argv,
      [app] {
        app->applicationDidFinishLaunching();
        platform::logEvent("page sandbox: " + window::pageSandbox().description);
        // A Kavro started by an update says so only once its window is up.
        updater::bundle::sayStartedOnceShown();
      },
      [app] { app->applicationShouldHandleReopen(); }, [app] { app->applicationQuitting(); });
  sandboxTrial.join();
  return status;
}
