#pragma once
// End-to-end runs: the real Kavro program, on a private X display, against kavro-world serving
// a world made for the test, with a fresh profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "shell_run.h"
#include "temp_dir.h"
#include "util/json.h"
#include "world/world.h"

namespace e2e {

namespace fs = std::filesystem;

inline const std::string kApp = "kavro-app://www.kavro.example";

struct WorldSource {
  std::map<std::string, std::string> pages;  // path under pages/ -> content, in place of the demo's pages
  std::vector<std::string> sealed;           // page paths the release seals
  std::string news;                          // news.json in place of the demo's
  int64_t extraPackMegabytes = 0;
  std::string keyPath;  // sign with another key
  std::string shell;    // the release's shell section as JSON, in place of the demo's
};

class ShellTest : public testing::Test {
 protected:
  explicit ShellTest(Desktop::Session session = Desktop::Session::X11) : desktop_(session) {}

  void SetUp() override { ASSERT_TRUE(desktop_.ok()) << desktop_.error(); }

  // Makes and serves a world from the demo's source with the test's pages.
  world::World& serve(const WorldSource& source) {
    fs::path src = dir_.file("source");
    fs::create_directories(src);
    fs::copy(world::demoSourcePath(), src, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!source.pages.empty()) {
      fs::remove_all(src / "pages");
      for (const auto& [path, content] : source.pages) {
        fs::create_directories((src / "pages" / path).parent_path());
        std::ofstream(src / "pages" / path, std::ios::binary) << content;
      }
    }
    if (!source.news.empty()) std::ofstream(src / "news.json", std::ios::binary | std::ios::trunc) << source.news;
    auto config = *util::JsonParseObject(readAll(src / "world.json"));
    rapidjson::Value sealed(rapidjson::kArrayType);
    for (const auto& page : source.sealed) {
      sealed.PushBack(rapidjson::Value(page.c_str(), config.GetAllocator()), config.GetAllocator());
    }
    config.RemoveMember("sealed");
    config.AddMember("sealed", sealed, config.GetAllocator());
    if (!source.shell.empty()) {
      auto shell = *util::JsonParseObject(source.shell);
      config.RemoveMember("shell");
      config.AddMember("shell", rapidjson::Value(shell, config.GetAllocator()), config.GetAllocator());
    }
    std::ofstream(src / "world.json", std::ios::binary | std::ios::trunc) << util::JsonWrite(config);

    world::MakeOptions make;
    make.source = src.string();
    make.out = dir_.file("world");
    make.extraPackMegabytes = source.extraPackMegabytes;
    make.keyPath = source.keyPath;
    auto failed = world::makeWorld(make);
    EXPECT_FALSE(failed) << *failed;
    world_ = std::make_unique<world::World>(make.out);
    EXPECT_GT(world_->start(0), 0) << world_->error();
    return *world_;
  }

  std::unique_ptr<ShellRun> launch(ShellOptions options) {
    if (options.server.empty() && world_) options.server = world_->url();
    auto run = std::make_unique<ShellRun>(desktop_, dir_.file("profile"), std::move(options));
    EXPECT_TRUE(run->started()) << run->transcript();
    return run;
  }

  static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string text(const util::JsonDocument& selfTest, const char* member) {
    return std::string(util::JsonString(selfTest, member).value_or(""));
  }

  TempDir dir_;
  Desktop desktop_;
  std::unique_ptr<world::World> world_;
};

}  // namespace e2e
