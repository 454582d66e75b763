#pragma once
// A warden in a temporary data folder, talking to a kavro-world on loopback, with a UI that
// records every call in order.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "temp_dir.h"
#include "util/base64.h"
#include "warden/warden.h"
#include "world/world.h"

namespace warden_test {

namespace fs = std::filesystem;

// The raw 32 bytes of an Ed25519 public key in a PEM file.
inline std::string rawPublicKey(const std::string& pemPath) {
  std::string raw(32, '\0');
  FILE* file = std::fopen(pemPath.c_str(), "r");
  EXPECT_TRUE(file);
  if (!file) return raw;
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  size_t length = raw.size();
  EXPECT_TRUE(key && EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) == 1);
  EVP_PKEY_free(key);
  return raw;
}

// The development key that kavro-world signs with by default.
inline std::string devKey() { return rawPublicKey(world::devPublicKeyPath()); }

class RecordingUI : public warden::KavroUI {
 public:
  void wardenStop(const std::string& reason) override { calls.push_back("stop " + reason); }
  void wardenUpdateNeeded(const util::JsonValue& shell) override {
    calls.push_back("needed " + util::JsonWrite(shell));
  }
  void wardenUpdateAvailable(const util::JsonValue& shell) override {
    calls.push_back("available " + util::JsonWrite(shell));
  }
  void wardenNote(const std::string& kind, const std::optional<std::string>& text) override {
    calls.push_back("note " + kind + (text ? ": " + *text : " removed"));
  }
  void logLine(const std::string& line) override { calls.push_back("log " + line); }
  // Calls whose text starts with prefix.
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& c : calls) {
      if (c.rfind(prefix, 0) == 0) found.push_back(c);
    }
    return found;
  }
  std::vector<std::string> calls;
};

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ from file to file.
inline std::string noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

class WardenWorld : public ::testing::Test {
 protected:
  // Data files of the test world, by data path.
  std::map<std::string, std::string> dataFiles = {
      {"packs/small.json", R"({"pack":1})"},
      {"packs/mid.bin", noise(5000, 1)},
      {"tex/a b.png", noise(700, 2)},
      {"soundtrack/theme.wav", noise(20000, 3)},
  };
  std::string codex = R"({"0,0":{"blocks":{"1,1,1":"stone","2,2,2":"sand"}},"40,3":{"blocks":{"3,3,3":"water"}}})";
  std::string worldJson = R"({"game":"Quilm","v":5,"shell":{"min":"1.0","latest":"1.2"},"sealed":["/play"]})";
  // Pages of the test world, by path under pages/, and the world's own blocks (edits.json; none when empty).
  std::map<std::string, std::string> pages = {
      {"index.html", "<!doctype html><title>Quilm</title>\n"},
      {"play.html", "<!doctype html><title>Play</title>\n"},
  };
  std::string edits;

  // Makes the world from the fields above and starts it (on a given port, to stand in for the
  // same server with new contents).
  void startWorld(int port = 0) {
    fs::path src = fs::path(scratch.path()) / "source";
    fs::remove_all(src);
    writeFile(src / "world.json", worldJson);
    writeFile(src / "codex.json", codex);
    writeFile(src / "news.json", R"({"items":[]})");
    for (const auto& [path, bytes] : pages) writeFile(src / "pages" / path, bytes);
    if (!edits.empty()) writeFile(src / "edits.json", edits);
    for (const auto& [path, bytes] : dataFiles) writeFile(src / "data" / path, bytes);
    world::MakeOptions options;
    options.source = src.string();
    options.out = (fs::path(scratch.path()) / ("world" + std::to_string(++worlds))).string();
    auto error = world::makeWorld(options);
    ASSERT_FALSE(error) << *error;
    server = std::make_unique<world::World>(options.out);
    ASSERT_GT(server->start(port), 0) << server->error();
  }

  void makeWarden(std::string serverUrl = "", std::optional<std::string> key = devKey()) {
    warden.reset();
    std::string why;
    auto net = http::HttpSession::create(&why);
    ASSERT_NE(net, nullptr) << why;
    warden = std::make_unique<warden::KavroWarden>(serverUrl.empty() ? server->url() : serverUrl, dataDir(), key, *ui,
                                                   std::move(net), *defaults);
  }

  // One release check, waited for; answers its status word.
  warden::ReleaseStatus check() {
    std::optional<warden::ReleaseStatus> status;
    warden->check([&](warden::ReleaseStatus s) { status = s; });
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return status.has_value(); }, 20));
    return status.value_or(warden::ReleaseStatus::Unreachable);
  }

  bool waitUntilSynced(double seconds = 30) {
    return platform::MainLoop::runUntil([&] { return !warden->sync().syncing(); }, seconds);
  }

  std::string dataDir() const { return scratch.file("data"); }
  std::string dataFile(const std::string& path) const { return dataDir() + "/" + path; }
  int releaseRequests() const { return server->requests("/api/release"); }
  int manifestRequests() const { return server->requests(server->manifestUrl()); }

  void TearDown() override {
    warden.reset();
    if (server) server->stop();
    platform::MainLoop::drain();
  }

  TempDir scratch;
  int worlds = 0;
  std::unique_ptr<platform::Defaults> defaults = std::make_unique<platform::Defaults>(scratch.file("defaults.ini"));
  std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
  std::unique_ptr<world::World> server;
  std::unique_ptr<warden::KavroWarden> warden;
};

}  // namespace warden_test
