// The end of an attempt that installed: the new program is started for real and must say that it
// started; otherwise the old bundle comes back. Real archives from kavro-world, real bundles in a
// temporary folder, real processes and the real main loop.
#include "updater/update_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundle_support.h"
#include "http/session.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "temp_dir.h"
#include "updater/bundle/replace.h"
#include "updater/decisions.h"
#include "util/seal.h"
#include "world/world.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using namespace bundle_test;

// The old bundle's 1.2 and the new one's 1.3 come from the same text, so the two plists differ in
// the version alone.
std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

// The new program's scripts: the word file lies beside its bundle, and says "<pid> <attempt>", the
// attempt's number read from the swap's journal.
std::string wordScript(const std::string& pid, const std::string& attempt, const char* then = "exec sleep 3") {
  // The script lies in Contents/MacOS of its bundle, so three folders up from there is the folder
  // beside the bundle. pid and attempt are pasted in as shell text: "$$" and "$attempt" get their
  // values when the script runs, while "1" or "7" stay as written. The rename at the end means
  // that a reader does not meet a half-written word.
  return "#!/bin/sh\nhere=\"$(dirname \"$0\")/../../..\"\nattempt=$(sed -n 's/^attempt //p' "
         "\"$here/.Kavro.app.swap\")\n"
         "echo \"" +
         pid + " " + attempt + "\" > \"$here/word.tmp\" && mv \"$here/word.tmp\" \"$here/.Kavro.app.swap.started\"\n" +
         then + "\n";
}
// exec replaces the shell with sleep under the same process id, so the id in the word stays that
// of a running process.
const std::string kSaysItStarted = wordScript("$$", "$attempt");
const char* const kEndsAtOnce = "#!/bin/sh\nexit 3\n";
// It leaves its process id two folders above its bundle's, out of the swap's way.
const char* const kSaysNothing = "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../../../../silent.pid\"\nexec sleep 60\n";

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::createDirectories(dir_.file("source"));
    platform::writeAtomically(dir_.file("source/world.json"), R"({"game":"Quilm"})");
    world::MakeOptions make;
    make.source = dir_.file("source");
    make.out = dir_.file("world");
    // makeWorld returns a text only when something went wrong, so an empty result is success.
    auto made = world::makeWorld(make);
    ASSERT_FALSE(made) << made.value_or("");
    // section() writes its archives here, straight into the folder that the server hands out.
    platform::createDirectories(dir_.file("world/download"));
    server_ = std::make_unique<world::World>(make.out);
    ASSERT_GT(server_->start(0), 0) << server_->error();
    platform::createDirectories(target() + "/Contents/MacOS");
    platform::writeAtomically(target() + "/Contents/Info.plist", plist("1.2"));
    platform::writeAtomically(target() + "/Contents/MacOS/Kavro", "#!/bin/sh\necho old\n");
    ::chmod((target() + "/Contents/MacOS/Kavro").c_str(), 0755);
    // Taken after the chmod, so that a bundle brought back with another mode counts as different.
    before_ = snapshot(target());
  }

  // The bundle has the app folder to itself, so what beside() finds next to it comes from the swap
  // or from a word planted by a row.
  std::string target() const { return dir_.file("app/Kavro.app"); }

  // An archive whose program is the given script, named by the digest the section gives.
  util::JsonDocument section(const std::string& name, const std::string& script) {
    // Writes the archive first and takes the digest from the finished file, so the section matches
    // what the server sends and the download itself is not what fails.
    std::string path = dir_.file("world/download/" + name);
    EXPECT_TRUE(writeZip(path, {folder("Kavro.app/"), file("Kavro.app/Contents/Info.plist", plist("1.3")),
                                file("Kavro.app/Contents/MacOS/Kavro", script, 0755)}));
    util::JsonDocument shell(rapidjson::kObjectType);
    auto& a = shell.GetAllocator();
    shell.AddMember("latest", "1.3", a);
    // Passing the allocator makes the JSON value copy the text, which is needed because the joined
    // string is gone at the end of this statement.
    shell.AddMember("url", util::JsonValue(("/download/" + name).c_str(), a), a);
    shell.AddMember("sha256", util::JsonValue(util::KavroSHA256File(path)->c_str(), a), a);
    return shell;
  }

  struct Ending {
    updater::UpdateFlow::Ended how;
    std::string text;
  };

  // Runs one whole attempt and returns how it ended. The flow lives only as long as this call, so
  // the main loop must run here until the end is reported.
  Ending run(const util::JsonValue& shell, double wordWait) {
    std::optional<Ending> ending;
    std::string where = target();
    updater::UpdateFlow flow(
        *session_, "KavroTest/1",
        [where, this] {
          return updater::Places{[where] { return std::optional(where); }, [this] { return dir_.file("Dl"); }};
        },
        wordWait);
    flow.start(shell, server_->url(),
               {[this](const std::string& text, double) { said_.push_back(text); },
                [&](updater::UpdateFlow::Ended how, const std::string& text) {
                  ending = Ending{how, text};
                }});
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return ending.has_value(); }, 60));
    // No test expects Saved, so an attempt that does not end in time fails its comparison, with
    // "no end" as the text to recognise it by.
    return ending.value_or(Ending{updater::UpdateFlow::Ended::Saved, "no end"});
  }

  std::vector<std::string> beside() const {
    auto names = platform::childNames(dir_.file("app")).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlasts the server
  // that reads from it.
  TempDir dir_;
  std::unique_ptr<world::World> server_;
  std::unique_ptr<http::HttpSession> session_ = http::HttpSession::create();
  std::map<std::string, std::string> before_;
  std::vector<std::string> said_;
};

TEST_F(UpdateFlowTest, TheNewKavroCountsOnlyOnceItSaysItStarted) {
  struct Case {
    const char* name;
    std::string script;
    bool installed;
    // Left out, it means that no file is planted, whereas an empty string plants an empty file;
    // the rows below use both.
    std::optional<std::string> before = {};  // a word already beside the bundle when the attempt starts
  };
  // Only the first row may install. In the last three rows the program writes a word and then
  // sleeps on, so it is the wrong word, and not a program that ended, that must bring the old
  // bundle back.
  const Case cases[] = {
      {"it says that it started", kSaysItStarted, true},
      {"it ends without a word", kEndsAtOnce, false},
      {"it says nothing in time", kSaysNothing, false},
      {"a word of an earlier attempt is there", kSaysNothing, false, "4242 4242\n"},
      {"an empty word of an earlier attempt is there", kSaysNothing, false, ""},
      {"the word names another process", wordScript("1", "$attempt", "exec sleep 60"), false},
      {"the word names another attempt", wordScript("$$", "7", "exec sleep 60"), false},
      {"the word names no attempt", wordScript("$$", "", "exec sleep 60"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all the rows, so messages of the row before would otherwise still
    // be there.
    said_.clear();
    if (c.before) {
      ASSERT_TRUE(platform::writeAtomically(dir_.file("app/.Kavro.app.swap.started"), *c.before));
    }
    // The counter gives each row an archive name of its own, from k0.zip to k7.zip, so one row's
    // archive does not overwrite another's.
    auto ending = run(section("k" + std::to_string(n++) + ".zip", c.script), 3);
    // Both outcomes share this last progress message, since at that point the new bundle is in
    // place and only the word is awaited. A failure is told through the end callback and not as
    // progress.
    EXPECT_EQ(said_.back(), "Kavro 1.3 is installed. Opening it\u2026");
    if (c.installed) {
      EXPECT_EQ(ending.how, updater::UpdateFlow::Ended::Installed) << ending.text;
      EXPECT_EQ(ending.text, "Kavro 1.3 is installed. Opening it\u2026");
      EXPECT_EQ(platform::readFile(target() + "/Contents/MacOS/Kavro"), c.script);
    } else {
      EXPECT_EQ(ending.how, updater::UpdateFlow::Ended::Failed);
      EXPECT_EQ(ending.text, "Kavro 1.3 didn't start, so this Kavro is back in its place.");
      EXPECT_EQ(snapshot(target()), before_) << "the old Kavro is back, whole";
    }
    // This covers the journal, the word file, including one planted by the row, and the bundle
    // that was set aside.
    EXPECT_EQ(beside(), std::vector<std::string>{"Kavro.app"}) << "nothing of the swap is left";
    EXPECT_FALSE(updater::bundle::swapPending(target()));
    // Back to the old bundle for the next case.
    fs::remove_all(target());
    // The bundle has to come out just as SetUp made it, mode included, because later rows compare
    // it with the snapshot taken there.
    fs::create_directories(target() + "/Contents/MacOS");
    platform::writeAtomically(target() + "/Contents/Info.plist", plist("1.2"));
    platform::writeAtomically(target() + "/Contents/MacOS/Kavro", "#!/bin/sh\necho old\n");
    ::chmod((target() + "/Contents/MacOS/Kavro").c_str(), 0755);
  }
}

TEST_F(UpdateFlowTest, AProgramThatSaysNothingIsEndedWhenTheWaitIsOver) {
  // The program would sleep for 60 seconds, so when it is gone soon after the wait of 2, the flow
  // has ended it.
  auto ending = run(section("silent.zip", kSaysNothing), 2);
  EXPECT_EQ(ending.how, updater::UpdateFlow::Ended::Failed);
  // The script goes four folders up from Contents/MacOS, past the app folder, so its file lands in
  // the test's own folder and does not count as something the swap left.
  auto pid = platform::readFile(dir_.file("silent.pid"));
  ASSERT_TRUE(pid) << "the new program ran";
  // stoi stops at the newline that echo put after the number.
  int silent = std::stoi(*pid);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child still counts
  // as existing until its parent has collected it, so the main loop is kept running while this
  // waits.
  EXPECT_TRUE(platform::MainLoop::runUntil([&] { return ::kill(silent, 0) != 0; }, 5)) << "it was ended";
  EXPECT_EQ(snapshot(target()), before_);
}

}  // namespace

}  // namespace updater
