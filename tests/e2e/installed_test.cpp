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
#include "session_bus.h"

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

// What xprop says of a property of every shown window named "Kavro": `WM_CLASS(STRING) = "a", "b"`
// gives `"a", "b"`.
std::set<std::string> windowProperty(const Desktop& desktop, const char* property) {
  std::set<std::string> values;
  std::istringstream ids(desktop.xdotool("search --onlyvisible --name '^Kavro$'"));
  for (std::string id; ids >> id;) {
    std::string command = "env DISPLAY=" + desktop.display() + " xprop -id " + id + " " + property;
    gchar* out = nullptr;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    std::string said = out ? out : "";
    g_free(out);
    size_t equals = said.find(" = ");
    if (equals != std::string::npos) values.insert(said.substr(equals + 3, said.find('\n') - equals - 3));
  }
  return values;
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
  // On a session bus, as on a desktop: the application registers its id there.
  SessionBus bus(dir_.file("bus-folder"));
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  auto shell = launch({.bus = bus.address(), .binary = prefix + "/bin/kavro"});
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  // The program running is the installed one, reached through the link.
  fs::path executable = prefix + "/lib/kavro/Kavro.app/Contents/MacOS/Kavro";
  EXPECT_EQ(programsRunning(executable).size(), 1u);
  // Its window has the class the desktop entry names, as its name and its class, although the
  // link started it as "kavro"; and the application id the entry's file is named for. So a desktop
  // puts the window, the entry and its icon together.
  std::string entry = "org.kavro.kavro";
  std::string windowClass = desktopEntry(prefix + "/share/applications/" + entry + ".desktop", "StartupWMClass");
  ASSERT_FALSE(windowClass.empty());
  EXPECT_EQ(windowProperty(desktop_, "WM_CLASS"),
            std::set<std::string>{"\"" + windowClass + "\", \"" + windowClass + "\""});
  EXPECT_EQ(windowProperty(desktop_, "_GTK_APPLICATION_ID"), std::set<std::string>{"\"" + entry + "\""});
  EXPECT_EQ(desktopEntry(prefix + "/share/applications/" + entry + ".desktop", "Icon"), entry);

  shell->key("Return");
  auto page = shell->selfTest(kApp + "/");
  ASSERT_TRUE(page) << shell->transcript();
  EXPECT_EQ(text(*page, "title"), "Quilm");
  EXPECT_EQ(shell->exited(10), 0) << shell->transcript();
}

}  // namespace
}  // namespace e2e
