// The shell among other programs on the desktop: a second launch brings the running window back,
// and links to other sites open in the player's browser.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "../platform/canned_server.h"
#include "page_fixture.h"
#include "platform/files.h"

namespace e2e {
namespace {

// A private session bus for one test, so that a second launch can find the first.
class SessionBus {
 public:
  explicit SessionBus(const std::string& folder) : socket_(folder + "/bus") {
    fs::create_directories(folder);
    // No service folders: nothing is started on the bus's behalf (it would outlive the test).
    std::string config = folder + "/bus.conf";
    platform::writeAtomically(config,
                              "<busconfig><type>session</type><listen>" + address() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n");
    GError* error = nullptr;
    daemon_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               &error, "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", nullptr);
    if (!daemon_) {
      g_error_free(error);
      return;
    }
    for (int i = 0; i < 100 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SessionBus() {
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return daemon_ && fs::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  std::string socket_;
  GSubprocess* daemon_ = nullptr;
};

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

using OnTheDesktop = PageTest;

TEST_F(OnTheDesktop, ASecondLaunchBringsTheRunningWindowBackAndEnds) {
  SessionBus bus(dir_.file("bus-folder"));
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  serve({});
  shell_ = launch({.stay = true, .bus = bus.address()});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  auto shown = [&] { return !desktop_.xdotool("search --onlyvisible --name '^Kavro$'").empty(); };
  ASSERT_TRUE(shown());

  desktop_.xdotool("search --onlyvisible --name '^Kavro$' windowminimize");
  ASSERT_TRUE(waitFor([&] { return !shown(); }, 5)) << "the window did not go away";

  auto second = launch({.stay = true, .bus = bus.address()});
  EXPECT_EQ(second->exited(20), 0) << second->transcript();
  EXPECT_TRUE(waitFor(shown, 10)) << "the first window was not brought back";
  EXPECT_FALSE(shell_->exited(0.5)) << "the first run must go on";
  EXPECT_EQ(second->count("launcher"), 0u) << "the second launch started a shell of its own";
}

TEST_F(OnTheDesktop, ALinkToAnotherSiteOpensInTheBrowserAndThePageStays) {
  // The profile's default browser: a small program that writes down what it was asked to open.
  fs::path profile = dir_.file("profile");
  fs::path opened = profile / "opened.txt";
  fs::path browser = profile / "browser.sh";
  fs::create_directories(profile / "data" / "applications");
  fs::create_directories(profile / "config");
  platform::writeAtomically(browser.string(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  ::chmod(browser.c_str(), 0755);
  platform::writeAtomically((profile / "data" / "applications" / "kavro-test-browser.desktop").string(),
                            "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.string() +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  platform::writeAtomically((profile / "config" / "mimeapps.list").string(),
                            "[Default Applications]\nx-scheme-handler/http=kavro-test-browser.desktop\n"
                            "x-scheme-handler/https=kavro-test-browser.desktop\n");

  // One site that does not exist, and one on this machine that answers (under another name
  // than the world's address, so that it is not the game's own site).
  CannedServer elsewhere({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"});
  ASSERT_TRUE(elsewhere.ok());
  std::string answering = elsewhere.url("/page").replace(7, 9, "localhost");
  auto result = play({.pages = {{"index.html", checkPage(R"(
    for (const id of ["unknown", "answering"]) {
      document.getElementById(id).click();
      await new Promise((resolve) => setTimeout(resolve, 1500));
    }
    return {href: location.href};
  )", R"(<a id="unknown" href="https://elsewhere.example/news?id=7">news</a><a id="answering" href=")" + answering +
                                                          R"(">page</a>)")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(JsonString(*result, "href").value_or(""), kApp + "/") << "the page was left";
  std::string expected = "https://elsewhere.example/news?id=7\n" + answering + "\n";
  EXPECT_TRUE(waitFor([&] { return readAll(opened).size() >= expected.size(); }, 10)) << "the browser was not asked";
  EXPECT_EQ(readAll(opened), expected) << transcript();
}

}  // namespace
}  // namespace e2e
