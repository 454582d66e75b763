// The real KavroApp, with its real warden, handler and network, driven through the calls the
// window, the page and the warden make, against a window that records what it was asked. No
// display is needed: nothing here reaches GTK.
#include "shell/app.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/mainloop.h"
#include "temp_dir.h"
#include "util/json.h"
#include "warden/ui.h"
#include "window/desktop.h"
#include "window/shell_delegate.h"

namespace shell {

namespace {

// The user folders are read once per process: they point into a folder of the test's own before
// anything asks for them.
struct UserFolders {
  UserFolders() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      g_setenv(name, (root.path() + "/" + name).c_str(), TRUE);
    }
  }
  TempDir root;
};
const UserFolders folders;

// What the shell asked of its window, one line per call.
class RecordingWindow final : public window::ShellWindow {
 public:
  std::vector<std::string> calls;
  std::string url = "about:blank";
  bool active = true;
  bool locked = false;

  void loadURL(const std::string& address) override {
    calls.push_back("load " + address);
    url = address;
  }
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) override {
    calls.push_back("html " + pageName(html, baseURL));
    url = baseURL.value_or("about:blank");
  }
  void reload() override { calls.push_back("reload"); }
  std::string currentURL() const override { return url; }
  void evaluate(const std::string& script, Evaluated) override { calls.push_back("script " + script); }
  void evaluateInShellWorld(const std::string& script, Evaluated) override {
    calls.push_back("shell world script " + script);
  }
  void readGpuReport(Evaluated) override { calls.push_back("gpu report"); }
  void present() override {}
  bool isActive() const override { return active; }
  void toggleFullScreen() override {}
  bool lockPointer(bool on) override {
    locked = on;
    return on;
  }
  void setBanner(const std::string& text, bool updateButton, bool visible) override {
    banner = text;
    bannerUpdate = updateButton;
    bannerVisible = visible;
  }
  bool hasDataOverlay() const override { return false; }
  void showDataOverlay(const std::string&, const std::string&) override {}
  void setDataTitle(const std::string&) override {}
  void setDataProgress(double, double) override {}
  void hideDataBar() override {}
  void removeDataOverlay() override {}
  void openOutside(const std::string& address) override { calls.push_back("outside " + address); }
  void showAbout(const std::string&) override {}

  std::string banner;
  bool bannerUpdate = false;
  bool bannerVisible = false;

  // Calls since the mark that loaded an own page or the launcher.
  std::vector<std::string> ownLoadsSince(size_t mark) const {
    std::vector<std::string> loads;
    for (size_t i = mark; i < calls.size(); ++i) {
      if (calls[i].starts_with("load ") || calls[i] == "html launcher" || calls[i] == "reload")
        loads.push_back(calls[i]);
    }
    return loads;
  }
  std::string lastPage() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->starts_with("html ") || it->starts_with("load ")) return *it;
    }
    return "";
  }

 private:
  static std::string pageName(const std::string& html, const std::optional<std::string>& baseURL) {
    if (baseURL) return "launcher";
    if (html.find("Update needed") != std::string::npos) return "update-needed";
    if (html.find("Still looking for the world") != std::string::npos || html.find("id=\"s\"") != std::string::npos)
      return "offline";
    return "stop";
  }
};

class RecordingDesktop final : public window::Desktop {
 public:
  void buildMenu(window::MenuActions given) override { menu = std::move(given); }
  std::unique_ptr<window::ShellWindow> openWindow(window::ShellDelegate& delegate, const window::WebSetup&,
                                                  const window::WindowSetup&) override {
    shell = &delegate;
    auto made = std::make_unique<RecordingWindow>();
    window = made.get();
    return made;
  }
  void quit() override { ++quits; }
  void copyToClipboard(const std::string& text) override { clipboard = text; }

  window::MenuActions menu;
  std::string clipboard;
  window::ShellDelegate* shell = nullptr;
  RecordingWindow* window = nullptr;
  int quits = 0;
};

// The app on a server that answers nothing: every release check ends "unreachable", so nothing
// but the test's own calls moves the state.
class AppTest : public ::testing::Test {
 public:
  void SetUp() override {
    defaults.setString("KavroServer", "http://127.0.0.1:9");
    app = std::make_shared<KavroApp>(dir.path(), defaults, desktop);
    app->applicationDidFinishLaunching();
    ASSERT_NE(desktop.window, nullptr);
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return launcherSays("Press Play"); }, 20));
  }

  bool launcherSays(const std::string& part) const {
    for (const auto& call : window().calls) {
      if (call.starts_with("script window.launcher") && call.find(part) != std::string::npos) return true;
    }
    return false;
  }

  RecordingWindow& window() const { return *desktop.window; }
  window::ShellDelegate& shell() { return *desktop.shell; }
  warden::KavroUI& ui() { return *app; }

  // A message posted by the page the main view shows now.
  void post(const std::string& op) {
    window::ScriptMessage message;
    message.fromMainView = message.fromMainFrame = true;
    message.frameURL = window().currentURL();
    message.body = R"({"op":")" + op + R"("})";
    shell().scriptMessage(message);
  }

  void play() {
    post("launcher-ready");
    post("play");
  }

  TempDir dir;
  platform::Defaults defaults{dir.file("defaults.ini")};
  RecordingDesktop desktop;
  std::shared_ptr<KavroApp> app;
};

util::JsonDocument section(const char* text) {
  util::JsonDocument document;
  document.Parse(text);
  return document;
}

}  // namespace

// The review's sequence: a newer Kavro announced, then the seal fails, then every way out.
TEST_F(AppTest, TheStopPageHoldsAgainstEveryWayOut) {
  struct WayOut {
    std::string name;
    std::function<void(AppTest&)> take;
  };
  const std::vector<WayOut> waysOut = {
      {"the banner's Update", [](AppTest& t) { t.shell().downloadUpdate(); }},
      {"the page's update op", [](AppTest& t) { t.post("update"); }},
      {"Back to the Castle", [](AppTest& t) { t.desktop.menu.castle(); }},
      {"Reload", [](AppTest& t) { t.desktop.menu.reload(); }},
      {"Play", [](AppTest& t) { t.post("play"); }},
      {"a launcher load",
       [](AppTest& t) {
         window::NavigationAction action;
         action.url = config::KavroAppURL("/launcher");
         EXPECT_FALSE(t.shell().navigationAction(action));
       }},
      {"an own page's load",
       [](AppTest& t) {
         window::NavigationAction started;
         started.url = config::KavroAppURL("/");
         EXPECT_FALSE(t.shell().mainFrameStarted(started));
       }},
      {"a crashed page", [](AppTest& t) { t.shell().pageProcessEnded(true); }},
  };
  play();
  ui().wardenUpdateAvailable(section(R"({"latest":"9.9","min":"1.0"})"));
  ASSERT_TRUE(window().bannerUpdate) << "the banner offers the update";

  for (const std::string reason : {"seal", "rollback", "page"}) {
    ui().wardenStop(reason);
    ASSERT_EQ(window().lastPage(), "html stop");
    EXPECT_FALSE(window().bannerUpdate) << "no Update while the stop page holds";
    for (const auto& way : waysOut) {
      SCOPED_TRACE(reason + " × " + way.name);
      size_t mark = window().calls.size();
      way.take(*this);
      platform::MainLoop::runUntil([] { return false; }, 0.05);
      EXPECT_EQ(window().ownLoadsSince(mark), std::vector<std::string>{});
      EXPECT_EQ(window().lastPage(), "html stop");
    }
  }
}

TEST_F(AppTest, OnlyAGoodRecheckLeavesTheStopPage) {
  play();
  ui().wardenStop("seal");
  post("recheck");
  // The server answers nothing: "unreachable" is not "bad", so the game's root page loads.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return window().lastPage() != "html stop"; }, 20));
  EXPECT_EQ(window().lastPage(), "load " + config::KavroAppURL("/"));
  size_t mark = window().calls.size();
  desktop.menu.reload();
  EXPECT_EQ(window().ownLoadsSince(mark), std::vector<std::string>{"reload"});
}

TEST_F(AppTest, TheUpdateNeededPageLetsGoOnlyForItsUpdate) {
  play();
  ui().wardenUpdateNeeded(section(R"({"latest":"9.9","min":"9.0"})"));
  ASSERT_EQ(window().lastPage(), "html update-needed");
  size_t mark = window().calls.size();
  desktop.menu.castle();
  desktop.menu.reload();
  shell().pageProcessEnded(true);
  EXPECT_EQ(window().ownLoadsSince(mark), std::vector<std::string>{});

  // The server answers nothing: the attempt fails and the update-needed page comes back with the
  // failure in its message line.
  post("update");
  EXPECT_EQ(window().lastPage(), "html launcher");
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return window().lastPage() == "html update-needed"; }, 30));
  platform::MainLoop::runUntil([] { return false; }, 0.05);
  EXPECT_NE(window().calls.back().find("script"), std::string::npos);
}

TEST_F(AppTest, AFailedLoadShowsTheOfflinePageAndReloadLeavesIt) {
  play();
  window::LoadFailure failure;
  failure.url = config::KavroAppURL("/");
  failure.kind = window::LoadFailureKind::Failed;
  EXPECT_TRUE(shell().loadFailed(failure));
  ASSERT_EQ(window().lastPage(), "html offline");
  size_t mark = window().calls.size();
  desktop.menu.reload();
  EXPECT_EQ(window().ownLoadsSince(mark), std::vector<std::string>{"load " + config::KavroAppURL("/")});
}

// A load stopped on purpose or handed to a load of its own leaves the page alone and lets the
// engine go on; only a real failure brings the offline page, in the main view.
TEST_F(AppTest, OnlyAFailedLoadOfTheMainViewBringsTheOfflinePage) {
  using window::LoadFailureKind;
  play();
  const std::string playing = window().lastPage();
  const struct {
    LoadFailureKind kind;
    bool mainView;
    bool dealtWith;
    const char* page;  // what the main window shows after
  } cases[] = {
      {LoadFailureKind::Cancelled, true, false, nullptr},
      {LoadFailureKind::StoppedByPolicy, true, false, nullptr},
      {LoadFailureKind::MediaLoadFollows, true, false, nullptr},
      {LoadFailureKind::Cancelled, false, false, nullptr},
      {LoadFailureKind::Failed, false, false, nullptr},  // a popup shows the engine's error page
      {LoadFailureKind::Failed, true, true, "html offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.mainView ? " main view" : " popup"));
    window::LoadFailure failure;
    failure.mainView = c.mainView;
    failure.url = config::KavroAppURL("/");
    failure.kind = c.kind;
    failure.message = "gone";
    EXPECT_EQ(shell().loadFailed(failure), c.dealtWith);
    EXPECT_EQ(window().lastPage(), c.page ? std::string(c.page) : playing);
  }
}

// Play, then this Kavro turns out too old, then a page fails its seal, then the player re-checks
// and the release is good: the update-needed page comes back, not the game and not the stop page.
TEST_F(AppTest, AGoodRecheckOverTheUpdateNeededPageReturnsToIt) {
  play();
  ui().wardenUpdateNeeded(section(R"({"latest":"9.9","min":"9.0"})"));
  ASSERT_EQ(window().lastPage(), "html update-needed");
  ui().wardenStop("page");
  ASSERT_EQ(window().lastPage(), "html stop");
  post("recheck");
  // The server answers nothing: "unreachable" is not "bad".
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return window().lastPage() != "html stop"; }, 20));
  EXPECT_EQ(window().lastPage(), "html update-needed");
}

}  // namespace shell
