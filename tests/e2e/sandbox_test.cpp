// The page processes in the engine's sandbox, run as a player (not root, which gets no user
// namespace): each is in user and mount namespaces of its own, does not see a file in the
// player's home, and the game still plays (WebGL, sound, gamepads, pointer lock).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "page_fixture.h"
#include "programs.h"
#include "screen.h"
#include "window/page_sandbox.h"

namespace e2e {
namespace {

constexpr unsigned kNobody = 65534;

std::string namespaceOf(int pid, const char* kind) {
  std::error_code ec;
  auto link = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, ec);
  return ec ? std::string() : link.string();
}

class Sandbox : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    if (window::sandboxFacts().namespaces) return;
    GTEST_SKIP() << "bubblewrap makes no namespaces here, so the page sandbox cannot start: "
                 << window::sandboxFacts().trialError;
  }

  // As root the program runs as nobody, through setpriv; a player runs it as themself.
  ShellOptions asPlayer(const std::string& home) {
    ShellOptions options{.stay = true, .environment = {{"HOME", home}}};
    if (geteuid() == 0) {
      options.user = kNobody;
      chmod(dir_.path().c_str(), 0711);  // the profile under it is the player's
    }
    return options;
  }

  int pidOf(const std::function<bool(const fs::path&)>& executable) {
    std::string profile = dir_.file("profile");
    for (int pid : programsWhose(executable)) {
      if (ofRun(pid, profile)) return pid;
    }
    return 0;
  }
};

TEST_F(Sandbox, ThePageProcessHasNamespacesOfItsOwnSeesNoHomeAndTheGamePlays) {
  serve({.pages = {{"done.html", kDonePage}, {"index.html", checkPage(R"(
    // The test clicks as soon as the page shows; the click asks for the lock below.
    const clicked = new Promise((resolve) => addEventListener("click", resolve, {once: true}));
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl");
    gl.clearColor(0.2, 0.6, 0.9, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    const audio = new Audio("/soundtrack/theme.wav");
    const playing = new Promise((resolve) => audio.addEventListener("playing", () => resolve(true)));
    const failed = new Promise((resolve) => audio.addEventListener("error", () => resolve(false)));
    await audio.play();
    const sound = await Promise.race([playing, failed]);
    // The lock: the click asks for it, then the page counts the movement it is given.
    let moved = 0;
    await clicked;
    addEventListener("mousemove", (event) => { moved += event.movementX; });
    await pywebview.api.mouse_lock(true);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    return {pixel: Array.from(pixel.slice(0, 3)), sound, time: audio.currentTime,
            pads: Object.prototype.toString.call(navigator.getGamepads()), moved};
  )")}}});
  // The home is outside /tmp, which the sandbox replaces with an empty one of its own.
  std::string home = std::string(KAVRO_BUILD_DIR) + "/sandbox-home-" + std::to_string(getpid());
  fs::create_directories(home);
  std::shared_ptr<void> removed(nullptr, [&](void*) { fs::remove_all(home); });
  std::ofstream(home + "/secret.txt") << "the player's own";
  if (geteuid() == 0 && chown(home.c_str(), kNobody, kNobody) != 0) FAIL() << "the home is not the player's";
  shell_ = launch(asPlayer(home));
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  EXPECT_EQ(shell_->count("page sandbox: on (bubblewrap)"), 1u) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  ASSERT_TRUE(shell_->event("note data: Kavro's world is saved", 60)) << transcript();
  shell_->key("Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();

  int program = pidOf([](const fs::path& exe) { return exe == KAVRO_BINARY; });
  int page = pidOf([](const fs::path& exe) { return exe.filename() == "WebKitWebProcess"; });
  ASSERT_NE(program, 0);
  ASSERT_NE(page, 0) << "the page process of this run";
  struct stat owner {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(program)).c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, geteuid() == 0 ? kNobody : geteuid()) << "the program runs as a player";
  for (const char* kind : {"user", "mnt", "pid", "net"}) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(namespaceOf(program, kind).empty());
    EXPECT_NE(namespaceOf(page, kind), namespaceOf(program, kind));
  }
  // The file as each process's root shows it: the program sees it, the page process does not.
  std::string rootOfProgram = "/proc/" + std::to_string(program) + "/root";
  std::string rootOfPage = "/proc/" + std::to_string(page) + "/root";
  EXPECT_TRUE(fs::exists(rootOfProgram + home + "/secret.txt"));
  EXPECT_FALSE(fs::exists(rootOfPage + home + "/secret.txt"));
  EXPECT_FALSE(fs::exists(rootOfPage + home));

  // A click away from the window's centre asks for the lock; then the pointer moves.
  desktop_.xdotool("search --onlyvisible --name '^Kavro$' mousemove --window %1 900 600");
  desktop_.xdotool("click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  for (int i = 0; i < 3; ++i) {
    desktop_.xdotool("mousemove_relative -- 30 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto played = result();
  ASSERT_TRUE(played) << transcript();
  EXPECT_EQ(util::JsonWrite(*played).substr(0, 40), R"({"pixel":[51,153,230],"sound":true,"time)")
      << util::JsonWrite(*played);
  EXPECT_GT(util::JsonNumber(*played, "time").value_or(0), 0.1) << util::JsonWrite(*played);
  EXPECT_EQ(util::JsonString(*played, "pads").value_or(""), "[object Array]") << util::JsonWrite(*played);
  EXPECT_EQ(util::JsonNumber(*played, "moved").value_or(0), 90) << util::JsonWrite(*played);
}

}  // namespace
}  // namespace e2e
