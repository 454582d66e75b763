// Self-update end to end: a copy of the built bundle updates itself from kavro-world, saves the
// download when it cannot be replaced, and returns to the update-needed page when a needed update fails,
// whose button tries again.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "programs.h"
#include "screen.h"
#include "updater/bundle/bundle_info.h"

namespace e2e {
namespace {

// The running programs whose executable lies under folder.
std::vector<int> programsUnder(const std::string& folder) {
  return programsWhose([&](const fs::path& exe) { return exe.string().starts_with(folder + "/"); });
}

// Ends the programs started from under folder when it goes, before the run that reads their output.
struct EndPrograms {
  std::string folder;
  ~EndPrograms() {
    for (int pid : programsUnder(folder)) ::kill(pid, SIGKILL);
  }
};

// Whether a pixel is the launcher's gold progress fill (#b8862e to #ffe3a0), not the dark page,
// the bar's dim track or the page's pale text.
bool gold(unsigned pixel) {
  int r = static_cast<int>(pixel >> 16 & 0xff), g = static_cast<int>(pixel >> 8 & 0xff),
      b = static_cast<int>(pixel & 0xff);
  return r > 150 && g > 100 && r - b > 60;
}

// How far the launcher's progress fill reaches from the left end of its bar, in pixels: looked
// for along the footer's rows, in the page's 880-pixel column (32 pixels of padding).
int fillReach(const Desktop& desktop) {
  Frame frame = frameOf(desktop);
  int left = frame.x + (frame.width - std::min(frame.width, 880)) / 2 + 32;
  int best = 0;
  for (int y = frame.y + frame.height - 160; y < frame.y + frame.height - 16; y += 2) {
    if (!gold(desktop.pixel(left + 1, y))) continue;
    int reach = 1;
    while (reach < 700 && gold(desktop.pixel(left + 1 + reach, y))) reach += 3;
    best = std::max(best, reach);
  }
  return best;
}

class Update : public ShellTest {
 protected:
  static std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readAll(entry.path());
    }
    return files;
  }

  // A world whose release names Kavro 1.3, packed from the build's own bundle.
  world::World& serveUpdate(const char* min, const std::string& version = "1.3") {
    fs::path download = dir_.file("source/download");
    fs::create_directories(download);
    world::PackOptions pack;
    pack.bundle = fs::path(KAVRO_BINARY).parent_path().parent_path().parent_path().string();
    pack.out = (download / "kavro-1.3.zip").string();
    pack.version = version;
    EXPECT_FALSE(world::packUpdate(pack));
    auto& world = serve({.shell = std::string(R"({"min":")") + min + R"(","latest":"1.3","file":"kavro-1.3.zip"})"});
    world::Fault slow;
    slow.bytesPerSecond = 6 << 20;
    world.setFault("/download/kavro-1.3.zip", slow);
    return world;
  }

  // A copy of the build's bundle in a folder of the test's own.
  std::string copyBundle(const std::string& name) {
    std::string bundle = dir_.file("apps/" + name);
    fs::create_directories(dir_.file("apps"));
    fs::copy(fs::path(KAVRO_BINARY).parent_path().parent_path().parent_path(), bundle, fs::copy_options::recursive);
    return bundle;
  }

  // The self-test of the update-needed page, passing over any blank page's before it.
  std::optional<util::JsonDocument> updateNeededPage(ShellRun& shell) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto page = shell.selfTest("about:", 20);
      if (!page) return std::nullopt;
      if (text(*page, "text").find("This Kavro (1.2) is too old to play now.") != std::string::npos) return page;
    }
    return std::nullopt;
  }

  // Downloads in the profile, as its user-dirs.dirs names it.
  std::string downloads() {
    fs::create_directories(dir_.file("profile/config"));
    std::ofstream(dir_.file("profile/config/user-dirs.dirs"))
        << "XDG_DOWNLOAD_DIR=\"" << dir_.file("profile/Dl") << "\"\n";
    return dir_.file("profile/Dl");
  }
};

TEST_F(Update, ABundleInAWritableFolderUpdatesItselfAndStartsAgain) {
  auto& world = serveUpdate("1.0");
  std::string bundle = copyBundle("Kavro.app");
  auto shell = launch({.stay = true, .binary = bundle + "/Contents/MacOS/Kavro"});
  // The relaunched program is nobody's child and writes into the same output: it goes first.
  EndPrograms relaunched{dir_.path()};
  ASSERT_TRUE(shell->event("update-available", 30)) << shell->transcript();
  ASSERT_TRUE(shell->event("launcher Downloading Kavro 1.3\u2026", 10)) << shell->transcript();
  auto progress = shell->event("launcher Downloading Kavro 1.3\u2026 ", 20);
  ASSERT_TRUE(progress) << shell->transcript();
  EXPECT_TRUE(progress->ends_with(" KB")) << *progress;
  ASSERT_TRUE(shell->event("launcher Installing Kavro 1.3\u2026", 30)) << shell->transcript();
  // The new program is still this build: tell it that it is up to date, so it stays on the launcher.
  // Told now, with the download done: the new program starts while this one waits for its word.
  world::ReleaseOptions current;
  current.shellLatest = "1.2";
  world.setRelease(current);
  ASSERT_TRUE(shell->event("update-installed", 30)) << shell->transcript();
  ASSERT_TRUE(shell->event("launcher Kavro 1.3 is installed. Opening it\u2026", 5)) << shell->transcript();
  EXPECT_EQ(shell->exited(10), 0) << shell->transcript();
  EXPECT_EQ(updater::bundle::bundleVersion(bundle), "1.3");
  // Its event lines come through the same output: the new program reached its launcher.
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  auto running = programsUnder(dir_.path());
  ASSERT_EQ(running.size(), 1u) << "one new program, from the same path";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running[0]) + "/exe"), bundle + "/Contents/MacOS/Kavro");
  // The new program said that it started: the old bundle and the swap's journal are gone.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir_.file("apps"))) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Kavro.app"});
}

TEST_F(Update, ABundleThatCannotBeReplacedSavesTheDownload) {
  serveUpdate("1.0");
  std::string saved = downloads() + "/Kavro-1.3-for-Linux.zip";
  std::string bundle = copyBundle("Kavro-bundle");  // not ending in ".app"
  auto before = snapshot(bundle);
  auto shell = launch({.stay = true, .binary = bundle + "/Contents/MacOS/Kavro"});
  // This build trusts the development key (the default), and says so first.
  ASSERT_TRUE(shell->event("development key: ", 30)) << shell->transcript();
  ASSERT_TRUE(shell->event("update-saved", 60)) << shell->transcript();
  ASSERT_TRUE(
      shell->event("launcher ready: The new Kavro is in Downloads. Unpack it, put its Kavro.app where the old "
                   "one is (replace the old one), then open it from there. Or play this one for now.",
                   5))
      << shell->transcript();
  EXPECT_EQ(readAll(saved), readAll(dir_.file("world/download/kavro-1.3.zip")));
  EXPECT_EQ(snapshot(bundle), before);
}

TEST_F(Update, ANeededUpdateThatFailsReturnsToItsPageWithTheMessage) {
  auto& world = serveUpdate("1.3");
  world::ReleaseOptions wrong;
  wrong.shellSha256 = std::string(64, '0');
  world.setRelease(wrong);
  std::string bundle = copyBundle("Kavro.app");
  auto before = snapshot(bundle);
  auto shell = launch({.stay = true, .binary = bundle + "/Contents/MacOS/Kavro"});
  const std::string failed = "update-failed The download didn't match Vantor's seal, so it wasn't used.";
  ASSERT_TRUE(shell->event(failed, 60)) << shell->transcript();
  auto page = shell->selfTest("about:", 20);
  ASSERT_TRUE(page) << shell->transcript();
  std::string body = text(*page, "text");
  EXPECT_NE(body.find("This Kavro (1.2) is too old to play now."), std::string::npos) << body;
  // The self-test shows the page's first 160 characters: the message line starts where they end.
  const std::string message = "The download didn't match Vantor's seal, so it wasn't used.";
  auto line = body.find("Open kavro.example\n");
  ASSERT_NE(line, std::string::npos) << body;
  std::string shown = body.substr(line + 19);
  EXPECT_FALSE(shown.empty()) << body;
  EXPECT_TRUE(message.starts_with(shown)) << body;
  EXPECT_EQ(snapshot(bundle), before) << "a download that does not match its seal changes nothing";
  EXPECT_EQ(world.requests("/download/kavro-1.3.zip"), 1);

  // "Install the new Kavro", the page's first button, tries again: a second download, the same end.
  shell->key("Tab space");
  ASSERT_TRUE(shell->event("launcher Downloading Kavro 1.3\u2026", 20)) << shell->transcript();
  ASSERT_TRUE(shell->event(failed, 60)) << shell->transcript();
  EXPECT_EQ(world.requests("/download/kavro-1.3.zip"), 2);
  EXPECT_TRUE(updateNeededPage(*shell)) << shell->transcript();
  EXPECT_EQ(snapshot(bundle), before);
}

TEST_F(Update, ANeededUpdateThatFailedGoesThroughWhenTriedAgain) {
  auto& world = serveUpdate("1.3");
  world::Fault missing;
  missing.status = 404;
  missing.times = 1;
  world.setFault("/download/kavro-1.3.zip", missing);
  std::string bundle = copyBundle("Kavro.app");
  auto shell = launch({.stay = true, .binary = bundle + "/Contents/MacOS/Kavro"});
  EndPrograms relaunched{dir_.path()};
  ASSERT_TRUE(shell->event("update-failed ", 60)) << shell->transcript();
  // The failure can come before the window's first page is up: the button is pressed on its page.
  ASSERT_TRUE(updateNeededPage(*shell)) << shell->transcript();
  EXPECT_EQ(updater::bundle::bundleVersion(bundle), "1.2");

  // The world answers now: "Install the new Kavro" downloads it again and installs it.
  shell->key("Tab space");
  ASSERT_TRUE(shell->event("launcher Downloading Kavro 1.3\u2026", 20)) << shell->transcript();
  ASSERT_TRUE(shell->event("launcher Installing Kavro 1.3\u2026", 60)) << shell->transcript();
  // The new program is still this build: a release it may play with keeps it on the launcher. Told
  // now, with the download done: the new program starts while this one waits for its word.
  world::ReleaseOptions playable;
  playable.shellMin = "1.0";
  playable.shellLatest = "1.2";
  world.setRelease(playable);
  ASSERT_TRUE(shell->event("update-installed", 60)) << shell->transcript();
  EXPECT_EQ(world.requests("/download/kavro-1.3.zip"), 2);
  EXPECT_EQ(shell->exited(10), 0) << shell->transcript();
  EXPECT_EQ(updater::bundle::bundleVersion(bundle), "1.3");
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
}

// A German desktop writes numbers with a decimal comma: the download's progress still reaches the
// launcher's script as a number, so its bar shows the download and follows it.
TEST_F(Update, UnderAGermanLocaleTheDownloadsProgressBarMoves) {
  auto& world = serveUpdate("1.0");
  world::Fault slow;
  slow.bytesPerSecond = fs::file_size(dir_.file("world/download/kavro-1.3.zip")) / 12 + 1;
  world.setFault("/download/kavro-1.3.zip", slow);
  downloads();
  std::string bundle = copyBundle("Kavro-bundle");  // not ending in ".app": saved, not installed
  auto shell = launch({.stay = true,
                       .binary = bundle + "/Contents/MacOS/Kavro",
                       .environment = {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}});
  ASSERT_TRUE(shell->event("launcher Downloading Kavro 1.3\u2026 ", 30)) << shell->transcript();
  int first = 0;
  ASSERT_TRUE(waitFor([&] { return (first = fillReach(desktop_)) > 0; }, 10)) << "the bar shows the download";
  EXPECT_TRUE(waitFor([&] { return fillReach(desktop_) > first + 9; }, 10)) << "and moves on from " << first;
  ASSERT_TRUE(shell->event("update-saved", 60)) << shell->transcript();
}

}  // namespace
}  // namespace e2e
