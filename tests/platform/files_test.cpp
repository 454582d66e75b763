#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "file_system_play.h"
#include "temp_dir.h"

namespace platform {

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

// NFS, eCryptfs and some FUSE file systems refuse renameat2's flags (EINVAL), older kernels and
// some sandboxes the call itself (ENOSYS); some FUSE file systems refuse hard links as well.
TEST(Files, MoveWorksWhereTheFileSystemRefusesRenameFlagsAndKeepsItsPromise) {
  struct Case {
    const char* name;
    int renameErrno;
    int linkErrno;
    MoveTarget target;
    bool targetThere;
    bool moved;         // the move answers true and `to` holds the moved bytes
    const char* there;  // what `to` holds afterwards
  };
  const Case cases[] = {
      {"flags refused, free name, nothing there", EINVAL, 0, MoveTarget::Free, false, true, "new"},
      {"flags refused, free name, a file there", EINVAL, 0, MoveTarget::Free, true, false, "old"},
      {"no renameat2, free name, nothing there", ENOSYS, 0, MoveTarget::Free, false, true, "new"},
      {"no renameat2, free name, a file there", ENOSYS, 0, MoveTarget::Free, true, false, "old"},
      {"no links either, free name, nothing there", EINVAL, EPERM, MoveTarget::Free, false, true, "new"},
      {"no links either, free name, a file there", EINVAL, EPERM, MoveTarget::Free, true, false, "old"},
      {"flags refused, own name, nothing there", EINVAL, 0, MoveTarget::OwnedByCaller, false, true, "new"},
      {"flags refused, own name, a stale file there", EINVAL, 0, MoveTarget::OwnedByCaller, true, true, "new"},
      {"no links either, own name, nothing there", ENOSYS, EOPNOTSUPP, MoveTarget::OwnedByCaller, false, true, "new"},
      {"flags work, own name, nothing there", 0, 0, MoveTarget::OwnedByCaller, false, true, "new"},
      {"flags work, free name, a file there", 0, 0, MoveTarget::Free, true, false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(writeAtomically(dir.file("from"), "new"));
    if (c.targetThere) {
      ASSERT_TRUE(writeAtomically(dir.file("to"), "old"));
    }
    bool moved = false;
    {
      FileSystemPlay play(c.renameErrno, c.linkErrno);
      moved = moveFile(dir.file("from"), dir.file("to"), c.target);
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(readFile(dir.file("to")), std::string(c.there));
    // A move leaves one name; a refused one leaves the source as it was.
    EXPECT_EQ(fileExists(dir.file("from")), !c.moved);
    if (!c.moved) {
      EXPECT_EQ(readFile(dir.file("from")), std::string("new"));
    }
  }
}

// Other failures are not taken for a refused flag: a missing source stays a failed move.
TEST(Files, AMoveOfAMissingFileFailsWhateverTheFileSystem) {
  for (int renameErrno : {0, EINVAL, ENOSYS}) {
    SCOPED_TRACE(renameErrno);
    TempDir dir;
    FileSystemPlay play(renameErrno, 0);
    EXPECT_FALSE(moveFile(dir.file("none"), dir.file("to")));
    EXPECT_FALSE(moveFile(dir.file("none"), dir.file("to"), MoveTarget::OwnedByCaller));
    EXPECT_FALSE(fileExists(dir.file("to")));
  }
}

}  // namespace platform
