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
