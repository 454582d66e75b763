// The shell among other programs on the desktop: a second launch brings the running window back,
// the menu bar it publishes and its Window menu, links to other sites and the banner's Update
// button open the player's browser, and Hide puts the banner away.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../http/canned_server.h"
#include "browser.h"
#include "clicks.h"
#include "page_fixture.h"
#include "platform/files.h"
#include "programs.h"
#include "screen.h"
#include "session_bus.h"
#include "window/page_sandbox.h"

namespace e2e {
namespace {

class OnTheDesktop : public PageTest {
 protected:
  // Starts the shell on a private session bus, so that other programs can find it, and waits
  // for its launcher.
  void launchOnBus(const WorldSource& source = {}) {
    bus_ = std::make_unique<SessionBus>(dir_.file("bus-folder"));
    ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
    serve(source);
    shell_ = launch({.stay = true, .bus = bus_->address()});
    ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  }
  bool windowShown() const { return !desktop_.xdotool("search --onlyvisible --name '^Kavro$'").empty(); }

  std::unique_ptr<SessionBus> bus_;
};

TEST_F(OnTheDesktop, ASecondLaunchBringsTheRunningWindowBackAndEnds) {
  ASSERT_NO_FATAL_FAILURE(launchOnBus());
  auto shown = [&] { return windowShown(); };
  ASSERT_TRUE(shown());

  desktop_.xdotool("search --onlyvisible --name '^Kavro$' windowminimize");
  ASSERT_TRUE(waitFor([&] { return !shown(); }, 5)) << "the window did not go away";

  auto second = launch({.stay = true, .bus = bus_->address()});
  EXPECT_EQ(second->exited(20), 0) << second->transcript();
  EXPECT_TRUE(waitFor(shown, 10)) << "the first window was not brought back";
  EXPECT_FALSE(shell_->exited(0.5)) << "the first run must go on";
  EXPECT_EQ(second->count("launcher"), 0u) << "the second launch started a shell of its own";
}

// The application's menu bar and actions as a desktop shell sees them on the session bus.
class PublishedMenu {
 public:
  explicit PublishedMenu(const std::string& address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!connection_) return;
    bar_ = G_MENU_MODEL(g_dbus_menu_model_get(connection_, kName, "/org/kavro/kavro/menus/menubar"));
    actions_ = G_ACTION_GROUP(g_dbus_action_group_get(connection_, kName, "/org/kavro/kavro"));
  }
  ~PublishedMenu() {
    for (GObject* owned : {G_OBJECT(bar_), G_OBJECT(actions_), G_OBJECT(connection_)}) {
      if (owned) g_object_unref(owned);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PublishedMenu(const PublishedMenu&) = delete;
  PublishedMenu& operator=(const PublishedMenu&) = delete;

  bool ok() const { return bar_ && actions_; }

  // One line a menu: "Name: item (accel), item | item", a bar between sections.
  std::vector<std::string> lines() {
    std::vector<std::string> lines;
    for (int i = 0, n = loaded(bar_); i < n; ++i) {
      std::string line = label(bar_, i) + ":";
      GMenuModel* sub = g_menu_model_get_item_link(bar_, i, G_MENU_LINK_SUBMENU);
      for (int j = 0, sections = sub ? loaded(sub) : 0; j < sections; ++j) {
        GMenuModel* section = g_menu_model_get_item_link(sub, j, G_MENU_LINK_SECTION);
        for (int k = 0, items = section ? loaded(section) : 0; k < items; ++k) {
          line += (k == 0 ? (j == 0 ? " " : " | ") : ", ") + label(section, k);
          if (auto accel = attribute(section, k, "accel")) line += " (" + *accel + ")";
        }
        if (section) g_object_unref(section);
      }
      if (sub) g_object_unref(sub);
      lines.push_back(line);
    }
    return lines;
  }

  // Whether the action is there and enabled, once the list of actions has arrived.
  std::optional<bool> enabled(const char* action) {
    g_strfreev(g_action_group_list_actions(actions_));  // asks for the list
    if (!until([&] { return g_action_group_has_action(actions_, action); })) return std::nullopt;
    return g_action_group_get_action_enabled(actions_, action);
  }
  void activate(const char* action, GVariant* parameter = nullptr) {
    g_action_group_activate_action(actions_, action, parameter);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kName = "org.kavro.kavro";

  // Runs this thread's context until done() or 10 s have passed.
  bool until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // A menu read over the bus is empty until its items arrive.
  int loaded(GMenuModel* model) {
    until([&] { return g_menu_model_get_n_items(model) > 0; });
    return g_menu_model_get_n_items(model);
  }
  static std::optional<std::string> attribute(GMenuModel* model, int item, const char* name) {
    gchar* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, item, name, "s", &value)) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
  }
  static std::string label(GMenuModel* model, int item) {
    return attribute(model, item, G_MENU_ATTRIBUTE_LABEL).value_or("?");
  }

  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  GMenuModel* bar_ = nullptr;
  GActionGroup* actions_ = nullptr;
};

TEST_F(OnTheDesktop, TheMenuBarHasItsMenusAndTheWindowMenuBringsTheWindowBack) {
  ASSERT_NO_FATAL_FAILURE(launchOnBus());
  PublishedMenu menu(bus_->address());
  ASSERT_TRUE(menu.ok());

  std::vector<std::string> expected = {
      "Kavro: About Kavro | Hide Kavro (<Primary>h), Show All | Quit Kavro (<Primary>q)",
      "Edit: Undo (<Primary>z), Redo (<Primary><Shift>z) | Cut (<Primary>x), Copy (<Primary>c), "
      "Paste (<Primary>v), Select All (<Primary>a)",
      "View: Reload (<Primary>r), Back to the Castle | Toggle Full Screen (<Primary><Super>f)",
      "Window: Minimize (<Primary>m), Zoom | Close (<Primary>w) | Kavro",
      "Help: Copy Diagnostics | Restart in Compatible Graphics Mode",
  };
  EXPECT_EQ(menu.lines(), expected);
  EXPECT_EQ(menu.enabled("minimize"), true);

  // The menu's Toggle Full Screen is the player's, as F11 is: saved, and undone by the same item.
  menu.activate("fullscreen");
  EXPECT_TRUE(waitFor([&] { return shell_->defaultsText().find("KavroFullScreen=true") != std::string::npos; }, 5))
      << shell_->defaultsText();
  menu.activate("fullscreen");
  EXPECT_TRUE(waitFor([&] { return shell_->defaultsText().find("KavroFullScreen=false") != std::string::npos; }, 5))
      << shell_->defaultsText();

  auto shown = [&] { return windowShown(); };
  ASSERT_TRUE(shown());
  menu.activate("minimize");
  ASSERT_TRUE(waitFor([&] { return !shown(); }, 5)) << "Minimize left the window";
  menu.activate("raise-window", g_variant_new_int32(0));  // the Window menu's "Kavro"
  EXPECT_TRUE(waitFor(shown, 5)) << "the Window menu's entry did not bring the window back";

  menu.activate("about");
  EXPECT_TRUE(waitFor([&] { return !desktop_.xdotool("search --onlyvisible --name '^About Kavro$'").empty(); }, 5))
      << "no About window";
  // It shows Kavro's icon, whose leaf is a bright green no other part of the box has.
  auto leaf = [](unsigned colour) {
    int r = colour >> 16, g = (colour >> 8) & 0xff, b = colour & 0xff;
    return g > 150 && g > r + 60 && g > b + 60;
  };
  EXPECT_TRUE(waitFor([&] { return pixelsWhere(desktop_, windowFrame(desktop_, "About Kavro"), leaf) > 200; }, 5))
      << "the About box shows no icon";
  EXPECT_FALSE(shell_->exited(0.5)) << transcript();
}

// What xclip reads from the display's clipboard.
std::string clipboard(const Desktop& desktop) {
  std::string command = "env DISPLAY=" + desktop.display() + " timeout 5 xclip -selection clipboard -o";
  gchar* out = nullptr;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

TEST_F(OnTheDesktop, CopyDiagnosticsPutsTheVersionsTheSystemTheRendererAndTheLogOnTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(launchOnBus());
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  PublishedMenu menu(bus_->address());
  ASSERT_TRUE(menu.ok());
  ASSERT_EQ(menu.enabled("copy-diagnostics"), true);
  menu.activate("copy-diagnostics");
  ASSERT_TRUE(shell_->event("diagnostics copied", 10)) << transcript();

  std::string text = clipboard(desktop_);
  EXPECT_TRUE(text.starts_with("Kavro 1.2\nWebKitGTK 2.")) << text;
  EXPECT_NE(text.find(", GTK 3."), std::string::npos) << text;
  EXPECT_NE(text.find("\nSystem: "), std::string::npos) << text;
  EXPECT_NE(text.find(" Linux "), std::string::npos) << "the kernel: " << text;
  EXPECT_NE(text.find("\nRendering: automatic\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRenderer: "), std::string::npos) << text;
  EXPECT_EQ(text.find("Renderer: unknown"), std::string::npos) << text;
  EXPECT_EQ(text.find("Renderer: no WebGL"), std::string::npos) << text;
  // Whether the page processes are sandboxed, as the start decided it, and the engine's own GPU
  // report, read in a view of its own.
  std::string sandbox = window::pageSandbox().description;
  EXPECT_NE(text.find("\nPage sandbox: " + sandbox + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nThe engine's GPU report (webkit://gpu):\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWebKit version\nWebKitGTK 2."), std::string::npos) << text;
  // The last lines of the log: the start, with its versions and rendering, and the launcher.
  EXPECT_NE(text.find("Z Kavro 1.2 on WebKitGTK 2."), std::string::npos) << text;
  EXPECT_NE(text.find("; rendering automatic"), std::string::npos) << text;
  EXPECT_NE(text.find("Z page sandbox: " + sandbox), std::string::npos) << text;
  EXPECT_NE(text.find("Z launcher ready: Kavro is up to date."), std::string::npos) << text;

  // The same lines are in the log file under the profile's XDG_STATE_HOME.
  std::string log = readAll(dir_.file("profile") + "/state/Kavro/kavro.log");
  EXPECT_NE(log.find("launcher ready: Kavro is up to date."), std::string::npos) << log;
}

// A page answers for WebGL in its own script world (every way the renderer script could ask), and
// its title shows that it does there; Copy Diagnostics reads the real renderer all the same, and
// no text of the page's reaches the clipboard.
TEST_F(OnTheDesktop, APageCannotPutItsTextOnTheClipboardThroughCopyDiagnostics) {
  const char* page = R"(<!doctype html><meta charset="utf-8"><title>Page</title><body>page<script>
    const said = "PAGE-CHOSEN visit evil.example\nKavro 9.9 all fine";
    const answer = () => said;
    for (const C of [WebGLRenderingContext, WebGL2RenderingContext]) {
      C.prototype.getParameter = answer;
      C.prototype.getExtension = () => ({UNMASKED_RENDERER_WEBGL: 1, loseContext() {}});
    }
    const fake = {getParameter: answer, getExtension: () => null, RENDERER: 1, VERSION: 2};
    HTMLCanvasElement.prototype.getContext = () => fake;
    const make = Document.prototype.createElement;
    Document.prototype.createElement = function (name) {
      return name === "canvas" ? {getContext: () => fake} : make.call(this, name);
    };
    document.title = document.createElement("canvas").getContext("webgl").getParameter(0).split("\n")[0];
  </script>)";
  ASSERT_NO_FATAL_FAILURE(launchOnBus({.pages = {{"index.html", page}}}));
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  shell_->key("Return");
  auto shown = shell_->selfTest(kApp + "/", 30);
  ASSERT_TRUE(shown) << transcript();
  ASSERT_EQ(text(*shown, "title"), "PAGE-CHOSEN visit evil.example") << "the page answers for WebGL in its world";

  PublishedMenu menu(bus_->address());
  ASSERT_TRUE(menu.ok());
  ASSERT_EQ(menu.enabled("copy-diagnostics"), true);
  menu.activate("copy-diagnostics");
  ASSERT_TRUE(shell_->event("diagnostics copied", 10)) << transcript();
  std::string copied = clipboard(desktop_);
  EXPECT_EQ(copied.find("PAGE-CHOSEN"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("9.9"), std::string::npos) << copied;
  size_t renderer = copied.find("\nRenderer: ");
  ASSERT_NE(renderer, std::string::npos) << copied;
  std::string line = copied.substr(renderer + 1, copied.find('\n', renderer + 1) - renderer - 1);
  EXPECT_FALSE(line.starts_with("Renderer: unknown")) << line;
  EXPECT_FALSE(line.starts_with("Renderer: no WebGL")) << line;
  EXPECT_LE(line.size(), std::string("Renderer: ").size() + 200) << line;
}

// The engine's own report says how it composites in each mode: the compatible mode keeps
// accelerated compositing (the policy stays "always"); only software gives it up.
TEST_F(OnTheDesktop, TheEnginesGpuReportSaysEachModeKeepsOrDropsAcceleratedCompositing) {
  struct Case {
    const char* mode;
    const char* policy;
  };
  serve({});
  for (const Case& c : {Case{"automatic", "always"}, Case{"compatible", "always"}, Case{"software", "never"}}) {
    SCOPED_TRACE(c.mode);
    shell_.reset();
    bus_.reset();
    fs::remove_all(dir_.file("profile"));
    fs::remove_all(dir_.file("bus-folder"));
    bus_ = std::make_unique<SessionBus>(dir_.file("bus-folder"));
    ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
    shell_ = launch({.defaults = {{"KavroRendering", c.mode}}, .stay = true, .bus = bus_->address()});
    ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
    ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
    PublishedMenu menu(bus_->address());
    ASSERT_TRUE(menu.ok());
    menu.activate("copy-diagnostics");
    ASSERT_TRUE(shell_->event("diagnostics copied", 20)) << transcript();
    std::string text = clipboard(desktop_);
    EXPECT_NE(text.find("\nHardware Acceleration Information\nPolicy\n" + std::string(c.policy) + "\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(OnTheDesktop, RestartInCompatibleGraphicsModeKeepsTheChoiceAndStartsKavroAgainWithIt) {
  ASSERT_NO_FATAL_FAILURE(launchOnBus());
  PublishedMenu menu(bus_->address());
  ASSERT_TRUE(menu.ok());
  std::vector<int> before = programsWhose([](const fs::path& exe) { return exe == KAVRO_BINARY; });
  ASSERT_EQ(menu.enabled("restart-compatible"), true);
  menu.activate("restart-compatible");
  EXPECT_EQ(shell_->exited(20), 0) << transcript();
  EXPECT_NE(shell_->defaultsText().find("KavroRendering=compatible"), std::string::npos) << shell_->defaultsText();

  // The new program: another process of the same executable, whose web engine hands its frames
  // over through shared memory, showing its window.
  // Only this run's: another test's Kavro may start meanwhile, and must not be ended here.
  std::string profile = dir_.file("profile");
  std::vector<int> after;
  // Ended however the test ends: the reader of the first run's output waits for every holder of it.
  std::shared_ptr<void> ender(nullptr, [&](void*) {
    for (int pid : after) kill(pid, SIGTERM);
  });
  ASSERT_TRUE(waitFor(
      [&] {
        after = programsWhose([](const fs::path& exe) { return exe == KAVRO_BINARY; });
        std::erase_if(after, [&](int pid) {
          return std::find(before.begin(), before.end(), pid) != before.end() || !ofRun(pid, profile);
        });
        return !after.empty();
      },
      10));
  EXPECT_TRUE(waitFor([&] { return anyHas(environmentsOfRun(profile), "WEBKIT_DMABUF_RENDERER_FORCE_SHM=1"); }, 20));
  EXPECT_FALSE(anyHas(environmentsOfRun(profile), "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  EXPECT_FALSE(anyHas(environmentsOfRun(profile), "WEBKIT_DISABLE_COMPOSITING_MODE=1"));
  EXPECT_TRUE(waitFor([&] { return windowShown(); }, 20)) << "the new Kavro's window";
}

// A page's script that clicks a link to another site is no player: nothing opens, nothing is
// requested, and the page stays.
TEST_F(OnTheDesktop, AScriptsClickOnALinkToAnotherSiteOpensNothingAndThePageStays) {
  fs::path opened = installBrowser(dir_.file("profile"));
  // One site that does not exist, and one on this machine that answers (under another name
  // than the world's address, so that it is not the game's own site).
  CannedServer elsewhere({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"});
  ASSERT_TRUE(elsewhere.ok());
  std::string answering = elsewhere.url("/page").replace(7, 9, "localhost");
  auto result = play(
      {.pages = {{"index.html",
                  checkPage(
                      R"(
    for (const id of ["unknown", "answering"]) {
      document.getElementById(id).click();
      await new Promise((resolve) => setTimeout(resolve, 1500));
    }
    return {href: location.href};
  )",
                      R"(<a id="unknown" href="https://elsewhere.example/news?id=7">news</a><a id="answering" href=")" +
                          answering + R"(">page</a>)")}}},
      false);
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "href").value_or(""), kApp + "/") << "the page was left";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(readAll(opened), "") << transcript();
  EXPECT_TRUE(elsewhere.requests().empty()) << "the web view requested the other site itself";
}

TEST_F(OnTheDesktop, FramesHandNothingToTheDesktopAndAForeignLinkWithANewTargetMakesNoWindow) {
  fs::path opened = installBrowser(dir_.file("profile"));
  const char* frame = R"(<!doctype html><title>Frame</title><script>
    location.href = "mailto:frame@elsewhere.example";
    setTimeout(() => { location.href = "kavrotest://frame/1"; }, 700);
  </script>)";
  // The player clicks the link with the new target; a script's click would open nothing.
  ASSERT_TRUE(start(
      {.pages = {{"frame.html", frame},
                 {"index.html", checkPage(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const clicked = new Promise((resolve) => document.getElementById("blank").addEventListener("click", resolve));
    await wait(2500);
    await clicked;
    await wait(1500);
    document.getElementById("mail").click();
    await wait(1500);
    return {href: location.href, frame: document.getElementById("f").contentWindow.location.pathname};
  )",
                                          R"(<iframe id="f" src="/frame"></iframe>)"
                                          R"(<a id="blank" target="_blank" href="https://elsewhere.example/new")"
                                          R"( style="position:fixed;left:0;bottom:0;width:50%;height:30%">new</a>)"
                                          R"(<a id="mail" href="mailto:main@elsewhere.example">mail</a>)")}}},
      false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  clickPage(desktop_, frameOf(desktop_));
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "href").value_or(""), kApp + "/") << "the page was left";
  EXPECT_EQ(util::JsonString(*result, "frame").value_or(""), "/frame") << "the frame stays";
  // The player's click reached the browser; the script's click on the mail link reached nothing.
  std::string expected = "https://elsewhere.example/new\n";
  EXPECT_TRUE(waitFor([&] { return readAll(opened).size() >= expected.size(); }, 10)) << "the browser was not asked";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(readAll(opened), expected) << transcript();
  std::string windows = desktop_.xdotool("search --onlyvisible --name '^Kavro$'");
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << "one window: no popup for the foreign link";
}

// A newer shell found while the launcher shows starts the update there, not in the browser; this
// world serves no new Kavro, so the attempt fails and the launcher says so with Play enabled.
TEST_F(OnTheDesktop, ANewerShellFoundAtTheLauncherIsUpdatedThere) {
  fs::path opened = installBrowser(dir_.file("profile"));
  auto& world =
      serve({.pages = {{"index.html", "<!doctype html><title>White</title><body style=\"background:#fff\"></body>"}}});
  world::ReleaseOptions newer;
  newer.shellLatest = "9.9";
  newer.dropData = true;
  world.setRelease(newer);
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("update-failed ", 30)) << transcript();
  EXPECT_FALSE(fs::exists(opened)) << "the update went to the browser: " << readAll(opened);
  EXPECT_TRUE(
      shell_->event("launcher ready: The download didn't finish. Play now: the launcher tries again next time.", 10))
      << transcript();
}

}  // namespace
}  // namespace e2e
