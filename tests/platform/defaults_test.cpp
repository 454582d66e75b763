#include "platform/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "temp_dir.h"

using platform::Defaults;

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
  // No temporary file is left beside the store.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file("Kavro"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Defaults, ValuesOfTheWrongKindReadAsAbsent) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  ASSERT_TRUE(platform::writeAtomically(path, "[Kavro]\nKavroFullScreen=maybe\nKavroReleaseV.x=seven\n"));
  Defaults store(path);
  EXPECT_FALSE(store.boolean("KavroFullScreen"));
  EXPECT_EQ(store.integer("KavroReleaseV.x"), 0);
}

TEST(Defaults, AGarbledFileIsAnEmptyStoreAndIsReplacedOnWrite) {
  TempDir dir;
  std::string path = dir.file("defaults.ini");
  ASSERT_TRUE(platform::writeAtomically(path, std::string("\xff\xfe not a key file [[[", 22)));
  Defaults store(path);
  EXPECT_FALSE(store.string("KavroServer"));
  ASSERT_TRUE(store.setInteger("KavroReleaseV.x", 3));
  EXPECT_EQ(Defaults(path).integer("KavroReleaseV.x"), 3);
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
