#include "platform/files.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace platform;

TEST(Files, AtomicWriteReplacesWholeAndReadsBack) {
  TempDir dir;
  std::string path = dir.file("have.json");
  ASSERT_TRUE(writeAtomically(path, "old"));
  ASSERT_TRUE(writeAtomically(path, std::string("new\0bytes", 9)));
  EXPECT_EQ(readFile(path), std::string("new\0bytes", 9));
  EXPECT_EQ(fileSize(path), 9);
}

TEST(Files, AtomicWriteIntoAMissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  EXPECT_FALSE(writeAtomically(dir.file("missing/x.json"), "x"));
  EXPECT_FALSE(fileExists(dir.file("missing/x.json")));
}

TEST(Files, MoveNeverReplacesButRenameDoes) {
  TempDir dir;
  ASSERT_TRUE(writeAtomically(dir.file("a"), "A"));
  ASSERT_TRUE(writeAtomically(dir.file("b"), "B"));
  EXPECT_FALSE(moveFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("b")), "B");
  EXPECT_TRUE(renameReplacing(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("b")), "A");
  EXPECT_FALSE(fileExists(dir.file("a")));
  EXPECT_TRUE(moveFile(dir.file("b"), dir.file("c")));
  EXPECT_EQ(readFile(dir.file("c")), "A");
}

TEST(Files, MoveAcrossFileSystemsCopies) {
  // /dev/shm is a tmpfs on Linux; when it is usable the move crosses file systems.
  TempDir dir;
  std::string source = "/dev/shm/kavro-move-test";
  if (!writeAtomically(source, "across")) GTEST_SKIP() << "no /dev/shm";
  EXPECT_TRUE(moveFile(source, dir.file("moved")));
  EXPECT_EQ(readFile(dir.file("moved")), "across");
  EXPECT_FALSE(fileExists(source));
}

TEST(Files, DirectoriesSizesAndMissingFiles) {
  TempDir dir;
  ASSERT_TRUE(createDirectories(dir.file("packs/deep/er")));
  EXPECT_FALSE(fileExists(dir.file("packs/deep")));  // a folder is not a file
  EXPECT_FALSE(fileSize(dir.file("none")));
  EXPECT_FALSE(readFile(dir.file("none")));
  EXPECT_FALSE(removeFile(dir.file("none")));
  EXPECT_EQ(joinPath("/data", "packs/a"), "/data/packs/a");
  EXPECT_EQ(joinPath("/data/", "packs/a"), "/data/packs/a");
  EXPECT_EQ(directoryOf("/data/packs/a.part"), "/data/packs");
}
