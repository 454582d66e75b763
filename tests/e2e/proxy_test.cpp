// Behind a proxy, end to end: the proxy is set only in the desktop's settings (GNOME's, through
// GSettings' keyfile backend in the profile, no *_proxy variables), or by "KavroProxy". The release
// check, the data sync, the game's pages, a chunk request and the update download all go through
// it, as its log shows; a proxy that fails is named on the launcher.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logging_proxy.h"
#include "page_fixture.h"

namespace e2e {
namespace {

struct DesktopProxy {
  std::string httpHost;
  int httpPort = 0;
  std::string socksHost;
  int socksPort = 0;
};

class BehindAProxy : public PageTest {
 protected:
  // GNOME's proxy settings as its settings tool writes them. Loopback is on GNOME's default list
  // of hosts that go direct, and the test's world is on loopback: the list is emptied.
  void desktopProxy(const DesktopProxy& proxy) {
    fs::path folder = dir_.file("profile/config/glib-2.0/settings");
    fs::create_directories(folder);
    std::ofstream keyfile(folder / "keyfile", std::ios::trunc);
    keyfile << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n";
    if (!proxy.httpHost.empty()) {
      keyfile << "[system/proxy/http]\nhost='" << proxy.httpHost << "'\nport=" << proxy.httpPort << "\n\n";
    }
    if (!proxy.socksHost.empty()) {
      keyfile << "[system/proxy/socks]\nhost='" << proxy.socksHost << "'\nport=" << proxy.socksPort << "\n";
    }
  }

  static std::map<std::string, std::string> desktopEnvironment() {
    std::map<std::string, std::string> environment = {{"GSETTINGS_BACKEND", "keyfile"},
                                                      {"XDG_CURRENT_DESKTOP", "GNOME"}};
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      environment[name] = "";
    }
    return environment;
  }

  // A world whose release names Kavro 1.3, and a copy of the build's bundle that cannot replace
  // itself (its folder is not a ".app"), so the update is downloaded and saved.
  std::string serveWithUpdate() {
    fs::path download = dir_.file("source/download");
    fs::create_directories(download);
    world::PackOptions pack;
    pack.bundle = fs::path(KAVRO_BINARY).parent_path().parent_path().parent_path().string();
    pack.out = (download / "kavro-1.3.zip").string();
    pack.version = "1.3";
    EXPECT_FALSE(world::packUpdate(pack));
    WorldSource source{.pages = {{"index.html", checkPage(R"(
      const response = await fetch("/api/vox", {method: "POST", headers: {"Content-Type": "application/json"},
                                                body: JSON.stringify({op: "chunks", chunks: ["0,0"]})});
      const answer = await response.json();
      return {status: response.status, chunks: Object.keys(answer.edits || {}).length};
    )")},
                                 {"done.html", kDonePage}},
                       .shell = R"({"min":"1.0","latest":"1.3","file":"kavro-1.3.zip"})"};
    serve(source);
    fs::create_directories(dir_.file("profile/config"));
    std::ofstream(dir_.file("profile/config/user-dirs.dirs"))
        << "XDG_DOWNLOAD_DIR=\"" << dir_.file("profile/Dl") << "\"\n";
    std::string bundle = dir_.file("apps/Kavro-bundle");
    fs::create_directories(dir_.file("apps"));
    fs::copy(fs::path(KAVRO_BINARY).parent_path().parent_path().parent_path(), bundle, fs::copy_options::recursive);
    return bundle + "/Contents/MacOS/Kavro";
  }

  // Whether every line prefix has shown up, in any order, within the time.
  bool allSeen(const std::vector<std::string>& prefixes, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      bool all = true;
      for (const auto& prefix : prefixes) all = all && shell_->count(prefix) > 0;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Plays through the whole road: release, data, update download, the game's page and a chunk.
  void playThrough(const LoggingProxy& proxy, ShellOptions options) {
    options.stay = true;
    options.environment = desktopEnvironment();
    shell_ = launch(std::move(options));
    ASSERT_TRUE(allSeen({"update-saved", "note data: Kavro's world is saved"}, 120)) << transcript() << proxy.logText();
    ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
    // The launcher may still be loading its script after the update's text arrived: Enter is
    // pressed again until the game's page is asked for.
    for (int tries = 0; tries < 20 && world_->requests("/") == 0; ++tries) {
      shell_->key("Return");
      world_->waitForRequests("/", 1, std::chrono::seconds(3));
    }
    auto result = this->result();
    ASSERT_TRUE(result) << transcript() << proxy.logText();
    EXPECT_EQ(util::JsonNumber(*result, "status"), 200) << util::JsonWrite(*result);
    EXPECT_GT(util::JsonNumber(*result, "chunks").value_or(0), 0) << util::JsonWrite(*result);
    EXPECT_EQ(readAll(dir_.file("profile/Dl/Kavro-1.3-for-Linux.zip")),
              readAll(dir_.file("world/download/kavro-1.3.zip")));

    // Every request the world had came through the proxy.
    for (const char* path :
         {"/api/release", "/kavro-data/manifest", "/kavro-data/", "/download/kavro-1.3.zip", "/done", "/api/vox"}) {
      SCOPED_TRACE(path);
      EXPECT_GT(proxy.requestsFor(path), 0u) << proxy.logText();
      EXPECT_EQ(static_cast<int>(proxy.requestsFor(path)), worldRequestsUnder(path)) << proxy.logText();
    }
  }

  // The world's requests whose path starts with prefix.
  int worldRequestsUnder(const std::string& prefix) const {
    int count = 0;
    for (const auto& [path, times] : world_->requestCounts()) count += path.starts_with(prefix) ? times : 0;
    return count;
  }
};

TEST_F(BehindAProxy, TheDesktopsHttpProxyCarriesEveryRequest) {
  LoggingProxy proxy({});
  ASSERT_GT(proxy.port(), 0);
  std::string binary = serveWithUpdate();
  desktopProxy({.httpHost = "127.0.0.1", .httpPort = proxy.port()});
  ASSERT_NO_FATAL_FAILURE(playThrough(proxy, {.binary = binary}));
}

TEST_F(BehindAProxy, TheDesktopsSocksProxyCarriesEveryRequest) {
  LoggingProxy proxy({.kind = LoggingProxy::Kind::Socks5});
  ASSERT_GT(proxy.port(), 0);
  std::string binary = serveWithUpdate();
  desktopProxy({.socksHost = "127.0.0.1", .socksPort = proxy.port()});
  ASSERT_NO_FATAL_FAILURE(playThrough(proxy, {.binary = binary}));
}

TEST_F(BehindAProxy, KavroProxyOverridesTheDesktop) {
  LoggingProxy proxy({.kind = LoggingProxy::Kind::Socks5, .user = "player", .password = "s3cret"});
  LoggingProxy desktop({});
  ASSERT_GT(proxy.port(), 0);
  std::string binary = serveWithUpdate();
  desktopProxy({.httpHost = "127.0.0.1", .httpPort = desktop.port()});
  ASSERT_NO_FATAL_FAILURE(playThrough(
      proxy, {.defaults = {{"KavroProxy", "socks5://player:s3cret@127.0.0.1:" + std::to_string(proxy.port())}},
              .binary = binary}));
  EXPECT_EQ(desktop.log().size(), 0u) << desktop.logText();
  EXPECT_EQ(proxy.refused(), 0u) << proxy.logText();
}

TEST_F(BehindAProxy, AProxyThatIsNotThereIsNamedOnTheLauncher) {
  int nowhere = LoggingProxy({}).port();
  serve({});
  desktopProxy({.httpHost = "127.0.0.1", .httpPort = nowhere});
  shell_ = launch({.environment = desktopEnvironment()});
  std::string name = "127.0.0.1:" + std::to_string(nowhere);
  ASSERT_TRUE(shell_->event(
      "launcher ready: The proxy " + name + " isn't letting Kavro through. Check the proxy settings, then press Play.",
      30))
      << transcript();
  EXPECT_EQ(world_->requests("/api/release"), 0);
}

}  // namespace
}  // namespace e2e
