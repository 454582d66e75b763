// The installed Kavro: `cmake --install` of this build into a temporary prefix, then the program
// started through the prefix's bin/kavro link, as its desktop entry starts it.
#include <glib.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "programs.h"
// Xlib's macros (None, Status) come after the headers that use those names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

// The running programs whose executable is exactly this file.
std::vector<int> programsRunning(const fs::path& executable) {
  return programsWhose([&](const fs::path& exe) { return exe == executable; });
}

std::string desktopEntry(const std::string& path, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    value = text ? text : "";
    g_free(text);
  }
  g_key_file_free(file);
  return value;
}

// The class half of WM_CLASS of every shown window named "Kavro", compared as written.
std::set<std::string> windowClasses(const Desktop& desktop) {
  std::set<std::string> classes;
  Display* x11 = XOpenDisplay(desktop.display().c_str());
  if (!x11) return classes;
  std::istringstream ids(desktop.xdotool("search --onlyvisible --name '^Kavro$'"));
  for (unsigned long id; ids >> id;) {
    XClassHint hint{};
    if (!XGetClassHint(x11, id, &hint)) continue;
    if (hint.res_class) classes.insert(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(x11);
  return classes;
}

class Installed : public ShellTest {
 protected:
  // Installs this build (nothing is built again) into a prefix of the test's own.
  std::string install() {
    std::string prefix = dir_.file("prefix");
    const gchar* argv[] = {KAVRO_CMAKE, "--install", KAVRO_BUILD_DIR, "--prefix", prefix.c_str(), nullptr};
    gchar* err = nullptr;
    gint wait = 0;
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                            nullptr, &err, &wait, nullptr);
    EXPECT_TRUE(ran && g_spawn_check_wait_status(wait, nullptr)) << (err ? err : "");
    g_free(err);
    return prefix;
  }
};

TEST_F(Installed, TheLinkedProgramReachesTheLauncher) {
  std::string prefix = install();
  serve({});
  auto shell = launch({.binary = prefix + "/bin/kavro"});
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  // The program running is the installed one, reached through the link.
  fs::path executable = prefix + "/lib/kavro/Kavro.app/Contents/MacOS/Kavro";
  EXPECT_EQ(programsRunning(executable).size(), 1u);
  // Its window has the class the desktop entry names, so a desktop puts the two together.
  std::string windowClass = desktopEntry(prefix + "/share/applications/org.kavro.Kavro.desktop", "StartupWMClass");
  ASSERT_FALSE(windowClass.empty());
  EXPECT_EQ(windowClasses(desktop_), std::set<std::string>{windowClass});

  shell->key("Return");
  auto page = shell->selfTest(kApp + "/");
  ASSERT_TRUE(page) << shell->transcript();
  EXPECT_EQ(text(*page, "title"), "Quilm");
  EXPECT_EQ(shell->exited(10), 0) << shell->transcript();
}

}  // namespace
}  // namespace e2e
