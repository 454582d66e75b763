#include "platform/defaults.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

namespace platform {

TEST(Defaults, AbsentValuesReadAsNothing) {
  TempDir dir;
  Defaults store(dir.file("Kavro/defaults.ini"));
  EXPECT_FALSE(store.string("KavroServer"));
  EXPECT_FALSE(store.boolean("KavroFullScreen"));
  EXPECT_EQ(store.integer("KavroReleaseV.abcdef12"), 0);
}

TEST(Defaults, WritesSurviveANewStoreOnTheSameFile) {
  TempDir dir;
  std::string path = dir.file("Kavro/defaults.ini");
  {
    Defaults store(path);
    ASSERT_TRUE(store.setString("KavroServer", "http://127.0.0.1:8080/ x=y;#[]"));
    ASSERT_TRUE(store.setBoolean("KavroFullScreen", true));
    ASSERT_TRUE(store.setInteger("KavroReleaseV.0011aabb", 9007199254740993LL));
  }
  Defaults again(path);
  EXPECT_EQ(again.string("KavroServer"), "http://127.0.0.1:8080/ x=y;#[]");
  EXPECT_TRUE(again.boolean("KavroFullScreen"));
  EXPECT_EQ(again.integer("KavroReleaseV.0011aabb"), 9007199254740993LL);
  // No temporary file is left beside the store and its lock.
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.file("Kavro"))) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"defaults.ini", "defaults.ini.lock"}));
}

TEST(Defaults, ValuesOfTheWrongKindReadAsAbsent) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  ASSERT_TRUE(platform::writeAtomically(path, "[Kavro]\nKavroFullScreen=maybe\nKavroReleaseV.x=seven\n"));
  Defaults store(path);
  EXPECT_FALSE(store.boolean("KavroFullScreen"));
  EXPECT_EQ(store.integer("KavroReleaseV.x"), 0);
}

// The program's warnings in the log domain "Kavro" while it lives.
class Warnings {
 public:
  Warnings() : id_(g_log_set_handler("Kavro", G_LOG_LEVEL_WARNING, keep, this)) {}
  ~Warnings() { g_log_remove_handler("Kavro", id_); }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  std::vector<std::string> lines;

 private:
  static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<Warnings*>(self)->lines.push_back(message);
  }
  guint id_;
};

// The player's file stops parsing while Kavro runs (a typo, an editor's save cut short): Kavro
// goes on with what it had, writes nothing over the file, says so once, and writes what it kept
// once the file parses again, beside the player's corrected keys.
TEST(Defaults, AFileThatDoesNotParseIsNeverWrittenOver) {
  const char* broken[] = {
      "\xff\xfe not a key file [[[",
      "[Kavro]\nKavroServer http://127.0.0.1:8080/\n",      // a typo: no "="
      "[Kavro]\nKavroServer=http://127.0.0.1:8080/\n[Kav",  // saved halfway through a line
      "KavroServer=http://127.0.0.1:8080/\n[Kavro]\n",      // a key above any group
      "[Kavro]\n=1280\n",                                   // the key's name deleted
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    TempDir dir;
    std::string path = dir.file("defaults.ini");
    Warnings warnings;
    Defaults store(path);
    ASSERT_TRUE(store.setString("KavroMain", "10 20 1280 800"));
    ASSERT_TRUE(store.setBoolean("KavroFullScreen", true));
    ASSERT_TRUE(platform::writeAtomically(path, text));

    EXPECT_EQ(store.string("KavroMain"), "10 20 1280 800") << "what Kavro had";
    EXPECT_FALSE(store.setString("KavroMain", "30 40 1024 700")) << "kept in memory only";
    EXPECT_FALSE(store.setInteger("KavroReleaseV.0011aabb", 7));
    EXPECT_EQ(store.string("KavroMain"), "30 40 1024 700");
    EXPECT_EQ(store.integer("KavroReleaseV.0011aabb"), 7);
    EXPECT_TRUE(store.boolean("KavroFullScreen"));
    EXPECT_EQ(platform::readFile(path), text) << "the player's file is as they left it";
    EXPECT_EQ(Defaults(path).string("KavroMain"), std::nullopt);
    ASSERT_EQ(warnings.lines.size(), 2u) << "once by this store, once by the one just made";
    EXPECT_NE(warnings.lines[0].find(path + " does not parse"), std::string::npos) << warnings.lines[0];

    // Corrected by hand: its keys are read, and the next write adds what Kavro kept meanwhile.
    ASSERT_TRUE(
        platform::writeAtomically(path, "[Kavro]\nKavroServer=http://127.0.0.1:8080/\nKavroFullScreen=false\n"));
    EXPECT_EQ(store.string("KavroServer"), "http://127.0.0.1:8080/");
    EXPECT_FALSE(store.boolean("KavroFullScreen"));
    EXPECT_EQ(store.string("KavroMain"), "30 40 1024 700") << "a pending write stays over the file";
    ASSERT_TRUE(store.setBoolean("KavroNear60FPS", true));
    Defaults reread(path);
    EXPECT_EQ(reread.string("KavroServer"), "http://127.0.0.1:8080/");
    EXPECT_FALSE(reread.boolean("KavroFullScreen"));
    EXPECT_EQ(reread.string("KavroMain"), "30 40 1024 700");
    EXPECT_EQ(reread.integer("KavroReleaseV.0011aabb"), 7);
    EXPECT_TRUE(reread.boolean("KavroNear60FPS"));

    // Broken again: said again, once.
    ASSERT_TRUE(platform::writeAtomically(path, text));
    store.setBoolean("KavroNear60FPS", false);
    store.string("KavroMain");
    EXPECT_EQ(warnings.lines.size(), 3u);
    EXPECT_EQ(platform::readFile(path), text);
  }
}

// Reads see the file as it is: edited in place or replaced, with no write of Kavro's in between.
TEST(Defaults, ReadsSeeWhatThePlayerEditedMeanwhile) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  Defaults store(path);
  ASSERT_TRUE(store.setString("KavroRendering", "automatic"));
  ASSERT_TRUE(platform::writeAtomically(path, "[Kavro]\nKavroRendering=software\n"));
  EXPECT_EQ(store.string("KavroRendering"), "software");
  {
    std::ofstream inPlace(path, std::ios::binary | std::ios::trunc);  // same inode
    inPlace << "[Kavro]\nKavroRendering=compatible\nKavroDownloadLimit=2000000\n";
  }
  EXPECT_EQ(store.string("KavroRendering"), "compatible");
  EXPECT_EQ(store.integer("KavroDownloadLimit"), 2000000);
  ASSERT_TRUE(platform::removeFile(path));
  EXPECT_EQ(store.string("KavroRendering"), std::nullopt) << "a file removed by hand is an empty store";
}

// Two Kavros write different keys into one store at once, many times: every key of both is there.
TEST(Defaults, TwoProgramsWritingAtOnceLoseNothing) {
  TempDir dir;
  std::string path = dir.file("Kavro/defaults.ini");
  constexpr int kEach = 150;
  std::vector<GPid> writers;
  for (const char* prefix : {"KavroA.", "KavroB."}) {
    std::string count = std::to_string(kEach);
    const gchar* argv[] = {KAVRO_DEFAULTS_WRITER, path.c_str(), prefix, count.c_str(), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, nullptr));
    writers.push_back(pid);
  }
  for (GPid pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every write of the writer reached the disk";
  }
  Defaults store(path);
  std::vector<std::string> missing;
  for (const char* prefix : {"KavroA.", "KavroB."}) {
    for (int i = 0; i < kEach; ++i) {
      std::string key = prefix + std::to_string(i);
      if (!store.string(key) || store.integer(key) != i) missing.push_back(key);
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " keys lost, the first " << missing.front();
}

// Within one program too: two stores on one file, and one store shared, written from threads.
TEST(Defaults, ThreadsWritingAtOnceLoseNothing) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  Defaults first(path), second(path);
  constexpr int kEach = 60;
  auto writeAll = [&](Defaults* store, std::string prefix) {
    for (int i = 0; i < kEach; ++i) store->setInteger(prefix + std::to_string(i), i);
  };
  std::vector<std::thread> writers;
  writers.emplace_back(writeAll, &first, "KavroA.");
  writers.emplace_back(writeAll, &second, "KavroB.");
  writers.emplace_back(writeAll, &first, "KavroC.");
  for (auto& writer : writers) writer.join();
  Defaults reread(path);
  for (const char* prefix : {"KavroA.", "KavroB.", "KavroC."}) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(reread.integer(prefix + std::to_string(i)), i) << prefix << i;
  }
}

// The player edits the file by hand while Kavro runs; the next write (a window move) keeps every
// key of the edited file and changes only the key it writes.
TEST(Defaults, AWriteKeepsWhatThePlayerEditedByHandMeanwhile) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  Defaults store(path);
  ASSERT_TRUE(store.setString("KavroMain", "10 20 1280 800"));
  ASSERT_TRUE(store.setBoolean("KavroFullScreen", true));
  ASSERT_TRUE(store.setInteger("KavroReleaseV.0011aabb", 7));

  // By hand: a server added, full screen turned off, the rollback floor's line deleted, the
  // window line changed, a comment and a group of the player's own.
  ASSERT_TRUE(platform::writeAtomically(path,
                                        "[Kavro]\n"
                                        "# my own server\n"
                                        "KavroServer=http://127.0.0.1:8080/\n"
                                        "KavroFullScreen=false\n"
                                        "KavroMain=0 0 800 600\n"
                                        "[Mine]\n"
                                        "note=kept\n"));
  ASSERT_TRUE(store.setString("KavroMain", "30 40 1024 700"));

  Defaults reread(path);
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"KavroServer", "http://127.0.0.1:8080/"},  // added by hand
      {"KavroFullScreen", "false"},               // changed by hand
      {"KavroReleaseV.0011aabb", std::nullopt},   // deleted by hand
      {"KavroMain", "30 40 1024 700"},            // the key written wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(reread.string(c.key), c.value);
    EXPECT_EQ(store.string(c.key), c.value) << "the running store reads what the file says";
  }
  std::string text = platform::readFile(path).value_or("");
  EXPECT_NE(text.find("# my own server"), std::string::npos) << text;
  EXPECT_NE(text.find("[Mine]\nnote=kept"), std::string::npos) << text;

  // A second write, with no edit in between, keeps them all again.
  ASSERT_TRUE(store.setBoolean("KavroFullScreen", true));
  Defaults again(path);
  EXPECT_EQ(again.string("KavroServer"), "http://127.0.0.1:8080/");
  EXPECT_EQ(again.string("KavroMain"), "30 40 1024 700");
  EXPECT_TRUE(again.boolean("KavroFullScreen"));
}

}  // namespace platform
