// What a swap's recovery and an update's clean-up may act on: only what is the player's own. Root
// plays the other user here, making entries that belong to a user id that is nobody's; where the
// test does not run as root, the rows that need another user are skipped and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bundle_support.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "updater/bundle/relaunch.h"
#include "updater/bundle/replace.h"
#include "updater/bundle/tree.h"

namespace updater {

using namespace bundle_test;
using namespace updater::bundle;

namespace {

// The two ids are used only as numbers: changing an owner needs no account behind the id.
constexpr uid_t kOtherUser = 54321;
constexpr gid_t kOtherGroup = 54321;
bool asRoot() { return ::geteuid() == 0; }

// lchown changes the entry itself, so a link would be given away and not what it points to.
// Handing a file to another user takes root's rights, so each caller checks asRoot() or its row's
// needsRoot first. A failed ASSERT_EQ returns only from this helper: the failure is recorded, and
// the calling test runs on.
void giveAway(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherGroup), 0) << path; }

// The version text goes into both the program and the plist, so two bundles of different versions
// differ in each file and a replacement shows up in a snapshot.
void makeBundle(const std::string& path, const std::string& version) {
  platform::createDirectories(path + "/Contents/MacOS");
  platform::writeAtomically(path + "/Contents/MacOS/Kavro", "#!/bin/sh\necho " + version + "\n");
  ::chmod((path + "/Contents/MacOS/Kavro").c_str(), 0755);
  platform::writeAtomically(path + "/Contents/Info.plist", "<plist>" + version + "</plist>");
}

// The names are sorted because a folder listing comes in no promised order. A folder that cannot
// be listed gives an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
  auto names = platform::childNames(dir).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the access and modification times back, on the entry itself and not through a link. Call it
// after a folder has been filled, because making an entry in a folder renews the folder's
// modification time. With hoursAgo 2 the times lie 7200 seconds back.
void setAge(const std::string& path, int hoursAgo) {
  struct timespec times[2] = {{::time(nullptr) - hoursAgo * 3600, 0}, {::time(nullptr) - hoursAgo * 3600, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// A journal and a staged bundle planted beside Kavro.app, as someone who may write its folder could
// leave them: the journal says a swap was under way, entry by entry, and its new bundle is the
// planted one. A start mirrors it into Kavro.app only when both are wholly the player's own.
TEST(BundleTrust, RecoveryActsOnlyOnAJournalAndStagedBundleOfThePlayersOwn) {
  // plant runs once the journal and the staged bundle are both complete and spoils one property of
  // them; mirrored tells whether recovery should still copy the staged bundle into place.
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& journal, const std::string& staged)> plant;
    bool mirrored;
  };
  // The first row spoils nothing and must be mirrored. Without it, the refusing rows could pass
  // merely because the journal was unreadable to recovery.
  const Case cases[] = {
      {"all the player's own", false, [](const std::string&, const std::string&) {}, true},
      {"the journal is another user's", true, [](const std::string& j, const std::string&) { giveAway(j); }, false},
      {"others may write the journal", false,
       [](const std::string& j, const std::string&) { ::chmod(j.c_str(), 0666); }, false},
      {"the journal's group may write it", false,
       [](const std::string& j, const std::string&) { ::chmod(j.c_str(), 0620); }, false},
      {"the journal is a link to a journal", false,
       [](const std::string& j, const std::string&) {
         fs::rename(j, j + "-real");
         fs::create_symlink(j + "-real", j);
       },
       false},
      {"the staged bundle is another user's", true, [](const std::string&, const std::string& s) { giveAway(s); },
       false},
      {"others may write the staged bundle", false,
       [](const std::string&, const std::string& s) { ::chmod(s.c_str(), 0777); }, false},
      {"a folder deep in it is another user's", true,
       [](const std::string&, const std::string& s) { giveAway(s + "/Contents/MacOS"); }, false},
      {"others may write a file deep in it", false,
       [](const std::string&, const std::string& s) { ::chmod((s + "/Contents/Info.plist").c_str(), 0666); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row is passed over with continue because GTEST_SKIP would return from the whole test and
    // lose the rows after it.
    if (c.needsRoot && !asRoot()) {
      std::cout << "skipped (needs root to make another user's file): " << c.name << "\n";
      continue;
    }
    // A new folder for each row keeps what one row leaves behind out of the next.
    TempDir games;
    std::string target = games.file("Kavro.app");
    makeBundle(target, "1.2");
    auto before = snapshot(target);
    std::string staged = games.file(".Kavro.app.new-planted");
    makeBundle(staged, "evil");
    std::string journal = games.file(".Kavro.app.swap");
    // The staged line must carry the same name as the bundle made above, or nothing would tie the
    // journal to it. The process id lies above the highest Linux can give out (4194304), so no
    // running process can own this swap. The kept bundle is named but not made.
    ASSERT_TRUE(platform::writeAtomically(journal,
                                          "pid 999999999\nstarted 1\nexchange 0\nphase swapping\n"
                                          "staged .Kavro.app.new-planted\nkept .Kavro.app.old-planted\n"
                                          "old-program 1\nattempt 1\n"));
    ::chmod(journal.c_str(), 0600);
    // The journal has mode 0600 by now, so a row's own chmod is the last word: 0620 adds group
    // write and nothing else.
    c.plant(journal, staged);

    // The callback answers false for whatever owner it is asked about, so the result does not
    // depend on which processes the machine happens to run.
    bundle::recoverSwap(target, [](const bundle::SwapOwner&) { return false; });
    if (c.mirrored) {
      EXPECT_EQ(platform::readFile(target + "/Contents/Info.plist"), "<plist>evil</plist>") << "the control case";
      continue;
    }
    EXPECT_EQ(snapshot(target), before) << "nothing planted reaches Kavro.app";
    // Only the rows with another user's entries demand that something beside Kavro.app remains;
    // for the others the test leaves open whether the planted files are cleared away.
    if (c.needsRoot) {
      EXPECT_NE(namesIn(games.path()), std::vector<std::string>{"Kavro.app"}) << "theirs stays";
    }
  }
}

// The same plantings stop an update: its swap does not begin while what stands beside the bundle
// is not the player's own, and a new bundle others may write is never put beside it.
TEST(BundleTrust, AnUpdateRefusesWhatIsNotThePlayersOwn) {
  // The new bundle is made in a folder of its own, so what turns up beside the target was put
  // there by replaceBundle or by this test.
  TempDir games, work;
  std::string target = games.file("Kavro.app");
  makeBundle(target, "1.2");
  auto before = snapshot(target);
  std::string incoming = work.file("Kavro.app");
  makeBundle(incoming, "1.3");

  ::chmod((incoming + "/Contents").c_str(), 0777);
  // The open mode is on Contents and not on the bundle's top folder, so looking at the top alone
  // would not find it.
  EXPECT_FALSE(bundle::replaceBundle(incoming, target)) << "a new bundle others may write";
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(namesIn(games.path()), std::vector<std::string>{"Kavro.app"});
  ::chmod((incoming + "/Contents").c_str(), 0755);

  // The skip ends the test here, which is why the check that needs no root comes first.
  if (!asRoot()) GTEST_SKIP() << "needs root to make another user's file";
  std::string journal = games.file(".Kavro.app.swap");
  ASSERT_TRUE(platform::writeAtomically(journal, "pid 1\n"));
  giveAway(journal);
  EXPECT_FALSE(bundle::replaceBundle(incoming, target)) << "another user's journal beside the bundle";
  EXPECT_EQ(snapshot(target), before);
  // The refusal must neither overwrite the journal nor remove it.
  EXPECT_EQ(platform::readFile(journal), "pid 1\n") << "theirs stays";
  ::unlink(journal.c_str());

  // The journal is gone by now, so the word file is the only obstacle and the refusal below can
  // only come from it.
  std::string word = bundle::startedWordPath(target);
  ASSERT_TRUE(platform::writeAtomically(word, "1 1\n"));
  giveAway(word);
  EXPECT_FALSE(bundle::replaceBundle(incoming, target)) << "another user's word beside the bundle";
  EXPECT_EQ(snapshot(target), before);
  ::unlink(word.c_str());

  // The same incoming bundle now goes in, which shows that the planted files caused the two
  // refusals before and that a refused call leaves the new bundle usable.
  EXPECT_TRUE(bundle::replaceBundle(incoming, target)) << "with nothing of theirs left, the update goes on";
  EXPECT_TRUE(bundle::confirmSwap(target));
}

// Old update files in a shared, sticky temporary folder: only the player's own go.
TEST(BundleTrust, TheStartTimeCleanUpRemovesOnlyThePlayersOwnFiles) {
  if (!asRoot()) GTEST_SKIP() << "needs root to make another user's file";
  TempDir shared;
  // Mode 01777 is that of a usual /tmp, where the sticky bit keeps users from removing each
  // other's entries. Root is not held by it, so what survives below does so because the clean-up
  // looks at the owner.
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  auto make = [&](const std::string& name, bool theirs) {
    std::string path = shared.file(name);
    platform::createDirectories(path + "/Kavro.app/Contents");
    platform::writeAtomically(path + "/Kavro.app/Contents/file", "x");
    if (theirs) {
      giveAway(path + "/Kavro.app/Contents/file");
      giveAway(path + "/Kavro.app/Contents");
      giveAway(path + "/Kavro.app");
      giveAway(path);
    }
    // The age is set last, after the entries are made, and 7200 seconds is past the limit of 3600
    // given below. Age alone would let all three entries go.
    setAge(path, 2);
    return path;
  };
  std::string mine = make("kavro-update-1b4e28ba-2fa1-11d2-883f-0016d3cca427", false);
  std::string theirs = make("kavro-update-9b4e28ba-2fa1-11d2-883f-0016d3cca427", true);
  std::string theirDownload = shared.file("kavro-download-Ab12Cd");
  platform::writeAtomically(theirDownload, "part");
  giveAway(theirDownload);
  setAge(theirDownload, 2);

  bundle::removeStaleUpdateFiles(shared.path(), 3600);
  EXPECT_FALSE(fs::exists(mine));
  // Reading a file deep in the folder also catches a clean-up that empties the folder and then
  // fails to remove it.
  EXPECT_EQ(platform::readFile(theirs + "/Kavro.app/Contents/file"), "x") << "another user's folder stays whole";
  EXPECT_TRUE(fs::exists(theirDownload));
}

// The steps share one root folder and change its mode or owner between calls, so their order
// matters: each leaves the folder fit for use before the next spoils one thing.
TEST(BundleTrust, WorkFoldersAreMadeOnlyInAPrivateFolderOfThePlayersOwn) {
  TempDir dir;
  std::string root = dir.file("cache/Kavro/work");
  auto made = bundle::newWorkDirectory(root);
  ASSERT_TRUE(made);
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  // The mask 07777 drops the file type but keeps the set-id and sticky bits, so a stray one of
  // those would fail the comparison too.
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "private";

  ::chmod(root.c_str(), 0750);
  // Others who could only read the folder cannot have put anything in it, so tightening the mode
  // is enough; a folder they could write, as below, is refused.
  EXPECT_TRUE(bundle::newWorkDirectory(root)) << "readable by its group: made private again";
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ::chmod(root.c_str(), 0777);
  EXPECT_FALSE(bundle::newWorkDirectory(root)) << "others may write it";
  ::chmod(root.c_str(), 0700);

  std::string linked = dir.file("cache/Kavro/linked");
  // The link leads to a folder that is private and the player's own again, so the link itself is
  // the only ground for refusal.
  fs::create_directory_symlink(root, linked);
  EXPECT_FALSE(bundle::newWorkDirectory(linked)) << "a link in its place";

  if (!asRoot()) GTEST_SKIP() << "needs root to make another user's folder";
  giveAway(root);
  EXPECT_FALSE(bundle::newWorkDirectory(root)) << "another user's";
}

}  // namespace updater
