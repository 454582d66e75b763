// The program Kavro: one application object for the life of the process.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "shell/app.h"
#include "updater/bundle/relaunch.h"
#include "window/application.h"
#include "window/gtk/gtk_desktop.h"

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
  // A page that stops reading an answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  platform::bundle::settleAtStart();
  auto app = std::make_shared<KavroApp>(resourceDir(), platform::Defaults::standard(), platform::gtkDesktop());
  platform::Application application("org.kavro.Kavro");
  return application.run(
      argc, argv, [app] { app->applicationDidFinishLaunching(); }, [app] { app->applicationShouldHandleReopen(); },
      [app] { app->applicationWillTerminate(); });
}
