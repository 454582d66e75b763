/*
 * Tests the updater's file work on real folders: making work directories, removing and copying
 * trees, naming a download and saving it. A global object points the environment at a private home
 * before the tests start, so the player's cache and download folders are not touched. Most tests
 * build a tree, take a snapshot, call the function and compare what is left. Cases that need
 * another user's files or a mount of their own run as root and are otherwise skipped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <glib.h>

#include "bundle_support.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "updater/bundle/save.h"
#include "updater/bundle/tree.h"

namespace updater {

using namespace bundle_test;
using namespace updater::bundle;
using platform::removeTree;

namespace {

// Each test process gets a temporary folder and a home of its own, whose user-dirs.dirs names a
// download folder that does not exist yet. Set before anything asks GLib for a folder.
struct PrivateFolders {
  PrivateFolders() {
    char pattern[] = "/tmp/kavro-bundle-test-XXXXXX";
    // On failure root stays empty. Tests that rely on these folders assert that it is set, and the
    // destructor then removes nothing.
    if (!::mkdtemp(pattern)) return;
    root = pattern;
    tmp = root + "/tmp";
    home = root + "/home";
    platform::createDirectories(tmp);
    platform::createDirectories(home + "/.config");
    platform::writeAtomically(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files/new\"\n");
    g_setenv("TMPDIR", tmp.c_str(), TRUE);
    g_setenv("HOME", home.c_str(), TRUE);
    // Without this variable GLib looks in .config under HOME, where the user-dirs.dirs written
    // above lies.
    g_unsetenv("XDG_CONFIG_HOME");
    g_setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), TRUE);
  }
  ~PrivateFolders() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  std::string root, tmp, home;
};
// Built before main runs, because GLib remembers the folders it has looked up and would miss a
// later change of the environment.
const PrivateFolders gFolders;

// lstat reports a link as a link, and a missing path gives 0, which passes for neither a folder
// nor a mode of 0700.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST(BundleFiles, WorkDirectoriesAreNewPrivateFoldersNamedByAUuidInThePlayersCache) {
  ASSERT_FALSE(gFolders.root.empty());
  auto first = bundle::newWorkDirectory();
  auto second = bundle::newWorkDirectory();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& dir : {*first, *second}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(platform::directoryOf(dir), gFolders.home + "/.cache/Kavro/work");
    // The shared parent must be private too, or others could list and reach what is inside.
    EXPECT_EQ(modeOf(platform::directoryOf(dir)) & 07777, 0700u);
    std::string name = fs::path(dir).filename().string();
    ASSERT_EQ(name.rfind("kavro-update-", 0), 0u);
    // "kavro-update-" has 13 characters, and a UUID in text form has 36, so the whole name has 49.
    EXPECT_TRUE(g_uuid_string_is_valid(name.substr(13).c_str())) << name;
    EXPECT_EQ(name.size(), 13u + 36u);
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
    EXPECT_TRUE(snapshot(dir).empty());
    EXPECT_TRUE(removeTree(dir));
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(BundleFiles, RemoveTreeTakesEverythingButFollowsNoLink) {
  TempDir dir;
  std::string outside = dir.file("outside");
  platform::createDirectories(outside + "/deep");
  platform::writeAtomically(outside + "/deep/keep", "keep");
  // Taken before the removal; the links made below point in here, so a walk that followed one
  // would show as a difference.
  auto kept = snapshot(outside);

  std::string tree = dir.file("kavro-update-x");
  platform::createDirectories(tree + "/Kavro.app/Contents/Resources");
  platform::writeAtomically(tree + "/Kavro.app/Contents/Resources/locked", "x");
  // Modes are taken away after the files exist, and from the inside out: once Contents has mode 0,
  // an ordinary user can no longer reach Resources below it. The removal has to open these folders
  // again itself.
  platform::writeAtomically(tree + "/Kavro.app/Contents/unreadable", "x");
  ::chmod((tree + "/Kavro.app/Contents/unreadable").c_str(), 0);
  ::chmod((tree + "/Kavro.app/Contents/Resources").c_str(), 0555);
  ::chmod((tree + "/Kavro.app/Contents").c_str(), 0);
  ::symlink(outside.c_str(), (tree + "/to-folder").c_str());
  ::symlink((outside + "/deep/keep").c_str(), (tree + "/to-file").c_str());
  ::symlink("nowhere", (tree + "/dangling").c_str());

  EXPECT_TRUE(removeTree(tree));
  // symlink_status does not follow a link, so even a dangling link left at this path would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(snapshot(outside), kept);
  EXPECT_TRUE(removeTree(tree)) << "nothing there is nothing left";
}

// Everything under root with its mode and owner, links not followed, to see that nothing changed.
std::map<std::string, std::string> modesAndOwners(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // st_mode holds the file type as well as the permissions, so a folder turned into a link shows
    // up too. A regular file with mode 0600 owned by user 1000 gives "33152 1000".
    tree[entry.path().string()] = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
  }
  return tree;
}

// Between the walk's look at a folder and its open, the folder named by gSwapAt becomes a link to
// gSwapTo, as another user with write access to its parent could make it.
std::string gSwapAt, gSwapTo, gMovedTo;
// Acts on the one path chosen by the test and ignores the others. The real folder is moved away,
// not deleted, so its content can be put back for the next case.
void swapForLink(const std::string& path) {
  if (path != gSwapAt) return;
  fs::rename(path, gMovedTo);
  fs::create_directory_symlink(gSwapTo, path);
}

TEST(BundleFiles, ALinkSwappedInDuringTheWalkIsRemovedNotFollowed) {
  TempDir dir;
  std::string outside = dir.file("outside");
  platform::createDirectories(outside + "/deep");
  platform::writeAtomically(outside + "/deep/keep", "keep");
  platform::writeAtomically(outside + "/keep", "keep");
  ::chmod((outside + "/deep").c_str(), 0500);
  auto kept = snapshot(outside);
  // The snapshot alone is not enough: a walk that followed the link might change modes without
  // removing anything. The folder set to 0500 above would show that.
  auto modes = modesAndOwners(outside);

  std::string tree = dir.file("kavro-update-x");
  platform::createDirectories(tree + "/Kavro.app/Contents/Resources");
  platform::writeAtomically(tree + "/Kavro.app/Contents/Resources/file", "x");
  ::chmod((tree + "/Kavro.app/Contents").c_str(), 0500);  // opened up by the walk, as an unpack can leave it
  // Swaps a folder directly under the root first, then one a level deeper, whose mode makes the
  // walk open it up.
  for (const char* swapped : {"/Kavro.app", "/Kavro.app/Contents"}) {
    SCOPED_TRACE(swapped);
    gSwapAt = tree + swapped;
    gSwapTo = outside;
    // Lies beside the tree, not in it, so the running removal does not reach the folder moved
    // here.
    gMovedTo = dir.file("moved-aside");
    // The hook is process-wide, so it is set just around this one call and cleared before other
    // trees are removed.
    platform::useRemoveTreePause(swapForLink);
    EXPECT_TRUE(removeTree(tree));
    platform::useRemoveTreePause(nullptr);
    EXPECT_EQ(snapshot(outside), kept) << "nothing outside is removed";
    EXPECT_EQ(modesAndOwners(outside), modes) << "nothing outside is made writable";
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // The folder moved aside during the walk is whole; it is the next case's tree.
    fs::create_directories(platform::directoryOf(gSwapAt));
    // After the first case this brings back Kavro.app with Contents and Resources inside, which is
    // what the second case needs.
    fs::rename(gMovedTo, gSwapAt);
  }
}

// Another user: root plays both, making entries that belong to a user id of nobody's here.
constexpr uid_t kOtherUser = 54321;
constexpr gid_t kOtherGroup = 54321;

// lchown changes a link itself, not what it points to.
void giveAway(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherGroup), 0) << path; }

// Root may delete anything, so what survives here is left by removeTree's own look at the owner,
// not by a refusal from the kernel.
TEST(BundleFiles, RemoveTreeLeavesAnotherUsersEntries) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's files here";
  TempDir dir;
  std::string tree = dir.file("kavro-update-x");
  platform::createDirectories(tree + "/Kavro.app/Contents");
  platform::createDirectories(tree + "/theirs");
  platform::writeAtomically(tree + "/theirs/file", "theirs");
  platform::writeAtomically(tree + "/Kavro.app/Contents/mine", "mine");
  platform::writeAtomically(tree + "/Kavro.app/Contents/their-file", "theirs");
  // Ownership changes last, when everything in the tree has been written.
  giveAway(tree + "/theirs");
  giveAway(tree + "/Kavro.app/Contents/their-file");

  EXPECT_FALSE(removeTree(tree)) << "something is left";
  EXPECT_EQ(platform::readFile(tree + "/theirs/file"), "theirs");
  EXPECT_EQ(platform::readFile(tree + "/Kavro.app/Contents/their-file"), "theirs");
  // An entry that must stay does not stop the walk: its neighbour in the same folder is still
  // removed.
  EXPECT_FALSE(fs::exists(tree + "/Kavro.app/Contents/mine")) << "what is ours goes";
}

TEST(BundleFiles, CopyTreeKeepsModesLinksAndTimesAndRefusesSpecialFiles) {
  TempDir dir;
  std::string from = dir.file("from");
  platform::createDirectories(from + "/Contents/MacOS");
  platform::writeAtomically(from + "/Contents/MacOS/Kavro", "run");
  ::chmod((from + "/Contents/MacOS/Kavro").c_str(), 0750);
  ::symlink("MacOS/Kavro", (from + "/Contents/link").c_str());
  ::chmod((from + "/Contents/MacOS").c_str(), 0555);
  // A fixed time in the past, so a copy stamped with the current time would fail the check below.
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, (from + "/Contents/MacOS/Kavro").c_str(), times, 0);

  ASSERT_TRUE(bundle::copyTree(from, dir.file("to")));
  // The source folder is read-only, so the copy can get that mode only after its file is written.
  EXPECT_EQ(snapshot(dir.file("to")), snapshot(from));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("to/Contents/MacOS/Kavro").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(bundle::syncTree(dir.file("to")));

  EXPECT_FALSE(bundle::copyTree(from, dir.file("to"))) << "never into an existing folder";
  // Added after the good copy, since the same source is used again. A pipe must be refused rather
  // than read: opening one with no writer would normally block.
  ASSERT_EQ(::mkfifo((from + "/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(bundle::copyTree(from, dir.file("again")));
  EXPECT_FALSE(bundle::copyTree(dir.file("missing"), dir.file("other")));
  EXPECT_FALSE(bundle::syncTree(dir.file("missing")));
}

TEST(BundleFiles, SaveNamesNeverLeaveTheFolder) {
  struct Case {
    std::optional<std::string> latest;
    std::string name;
  };
  // The version is used as it stands unless it has a slash or a zero byte, or is "." or "..".
  // Three dots and backslashes are ordinary name characters on Linux, and an empty version is kept
  // as empty, unlike a missing one.
  const Case cases[] = {
      {"1.3", "Kavro-1.3-for-Linux.zip"},
      {"2.0 beta", "Kavro-2.0 beta-for-Linux.zip"},
      {std::nullopt, "Kavro-new-for-Linux.zip"},
      {"/etc/passwd", "Kavro-new-for-Linux.zip"},
      {"../../.bashrc", "Kavro-new-for-Linux.zip"},
      {"1.3/", "Kavro-new-for-Linux.zip"},
      {".", "Kavro-new-for-Linux.zip"},
      {"..", "Kavro-new-for-Linux.zip"},
      {std::string("1.3\0/x", 6), "Kavro-new-for-Linux.zip"},
      {std::string("1.3\0", 4), "Kavro-new-for-Linux.zip"},
      {"...", "Kavro-...-for-Linux.zip"},
      {"..\\..", "Kavro-..\\..-for-Linux.zip"},
      {"", "Kavro--for-Linux.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest.value_or("(none)"));
    EXPECT_EQ(bundle::saveName(c.latest), c.name);
  }
}

TEST(BundleFiles, TheDownloadsFolderIsTheUsersAndIsCreated) {
  ASSERT_FALSE(gFolders.root.empty());
  std::string expected = gFolders.home + "/Fetched files/new";
  // Shows that the call below is what creates the folder; it would prove nothing if the folder
  // were already there.
  ASSERT_FALSE(fs::exists(expected));
  EXPECT_EQ(downloadsFolder(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(downloadsFolder(), expected) << "an existing folder is fine too";
}

// A small file system of its own (root only), for a disk that cannot hold a file.
struct SmallDisk {
  // Declared before mounted, as members are set up in order and the mount needs the path. On the
  // way out the destructor unmounts first, and then TempDir removes the folder.
  TempDir point;
  bool mounted = ::geteuid() == 0 && ::mount("tmpfs", point.path().c_str(), "tmpfs", 0, "size=1m") == 0;
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if something still has it open.
    if (mounted) ::umount2(point.path().c_str(), MNT_DETACH);
  }
};

TEST(BundleFiles, ASaveReplacesAnEarlierFileOnlyWithAWholeOne) {
  // Normally a mount of its own, where a plain rename from the temporary folder fails and the
  // bytes have to be copied.
  char shm[] = "/dev/shm/kavro-save-test-XXXXXX";
  bool haveShm = ::mkdtemp(shm) != nullptr;
  SmallDisk small;
  struct Case {
    const char* name;
    std::function<std::string()> folder;  // empty answer: the case cannot run here
    size_t size;
    bool sourceThere;
    bundle::Saved outcome;
  };
  TempDir here;
  // The last case saves 2 << 20 bytes, 2 MiB, to a disk of 1 MiB. The earlier download there is
  // small enough to fit, so the failure comes from the new file.
  const Case cases[] = {
      {"on the same file system", [&] { return here.file("Downloads"); }, 4096, true, bundle::Saved::Whole},
      {"on another file system", [&] { return haveShm ? std::string(shm) : ""; }, 4096, true, bundle::Saved::Whole},
      {"a file that is not there", [&] { return here.file("Downloads"); }, 4096, false, bundle::Saved::Failed},
      {"a disk without room", [&] { return small.mounted ? small.point.path() : ""; }, 2 << 20, true,
       bundle::Saved::NoRoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = c.folder();
    if (folder.empty()) {
      std::cout << "skipped here: " << c.name << "\n";
      continue;
    }
    platform::createDirectories(folder);
    std::string destination = folder + "/Kavro-1.3-for-Linux.zip";
    ASSERT_TRUE(platform::writeAtomically(destination, "an earlier download"));
    std::string bytes(c.size, 'k');
    std::string from = here.file("work/kavro-mac.zip");
    platform::createDirectories(here.file("work"));
    // Clears a source left by an earlier case, so the case without one really has none.
    platform::removeFile(from);
    if (c.sourceThere) {
      ASSERT_TRUE(platform::writeAtomically(from, bytes));
    }

    EXPECT_EQ(bundle::saveBeside(from, destination), c.outcome);
    // Either the whole new file or the untouched earlier one, with no state between.
    EXPECT_EQ(platform::readFile(destination), c.outcome == bundle::Saved::Whole ? bytes : "an earlier download");
    // The exact list also catches a partly written temporary file. An unreadable folder becomes an
    // empty list and fails as well.
    auto names = platform::childNames(folder).value_or(std::vector<std::string>{});
    EXPECT_EQ(names, std::vector<std::string>{"Kavro-1.3-for-Linux.zip"}) << "nothing left beside it";
    if (c.outcome == bundle::Saved::Whole) {
      EXPECT_FALSE(fs::exists(from)) << "moved, not left behind";
    }
    // Two cases use the same Downloads folder, so each leaves it empty for the next.
    platform::removeFile(destination);
  }
  if (haveShm) fs::remove_all(shm);
}

}  // namespace updater
