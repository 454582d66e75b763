/*
 * Tests whether a bundle may be replaced and then the replacing itself, on real folders. The first
 * group feeds made-up facts to replaceablePath, then gathers facts from disk and from package file
 * lists. The second group swaps a 1.3 bundle into the place of a 1.2 one, and confirms, rolls back
 * or cuts off the swap at a chosen step. Whole-tree snapshots taken beforehand decide whether the
 * old or the new bundle is in place, and a listing of the parent folder shows leftovers. A swap
 * stays pending until confirmSwap, rollBackSwap or recoverSwap ends it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bundle_support.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "updater/bundle/replace.h"
#include "updater/bundle/replaceable.h"

namespace updater {

using namespace bundle_test;
using namespace updater::bundle;

namespace {

// A folder whose entries the user cannot change: immutable for root, who may write anywhere else.
class LockedFolder {
 public:
  // Mode 0555 stops an ordinary user from adding or renaming entries, but root passes over
  // permission bits, so root needs the immutable flag. The outcome is kept in locked_, because a
  // file system or container may refuse the flag.
  explicit LockedFolder(std::string path) : path_(std::move(path)) {
    platform::createDirectories(path_);
    locked_ = ::geteuid() == 0 ? setImmutable(true) : ::chmod(path_.c_str(), 0555) == 0;
  }
  // The lock has to come off before the enclosing TempDir is removed, so an object of this class
  // must be declared after its TempDir: locals are destroyed in reverse order.
  ~LockedFolder() {
    if (::geteuid() == 0) setImmutable(false);
    ::chmod(path_.c_str(), 0755);
  }
  bool locked() const { return locked_; }

 private:
  bool setImmutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that setting or clearing the immutable bit leaves the
    // folder's other flags as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string path_;
  bool locked_ = false;
};

// A bundle folder with the given version text in its executable, and a file only it has.
void makeBundle(const std::string& path, const std::string& version) {
  platform::createDirectories(path + "/Contents/MacOS");
  platform::createDirectories(path + "/Contents/Resources");
  platform::writeAtomically(path + "/Contents/MacOS/Kavro", "#!/bin/sh\necho " + version + "\n");
  ::chmod((path + "/Contents/MacOS/Kavro").c_str(), 0755);
  platform::writeAtomically(path + "/Contents/Info.plist", "<plist>" + version + "</plist>");
  // The file name carries the version, so a swap that merges two trees instead of replacing one
  // shows up in a snapshot: only-in-1.2 would remain beside only-in-1.3. It is written before
  // Resources loses its write permission below.
  platform::writeAtomically(path + "/Contents/Resources/only-in-" + version, version);
  ::symlink("MacOS/Kavro", (path + "/Contents/current").c_str());
  ::chmod((path + "/Contents/Resources").c_str(), 0550);
}

// The names in a folder, to see that nothing was left beside the bundle.
std::vector<std::string> namesIn(const std::string& dir) {
  // Directory iteration has no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(BundleReplaceable, OnlyAWritableAppFolderOutsideTranslocationAndPackagesIsReplaceable) {
  struct Case {
    std::string path;
    bool readOnly;
    bool parentWritable;
    bool packageOwned;
    bool replaceable;
  };
  // These facts are invented and the paths need not exist. The name must end in exactly .app, so a
  // trailing slash, .APP and .app.old are refused. AppTranslocation counts as a whole path
  // component: /home/ann/AppTranslocation/ is refused, while AppTranslocationX and
  // MyAppTranslocation are accepted.
  const Case cases[] = {
      {"/home/ann/Games/Kavro.app", false, true, false, true},
      {"/home/ann/Games/Kavro Beta.app", false, true, false, true},
      {"/home/ann/Games/Kavro.app", true, true, false, false},
      {"/home/ann/Games/Kavro.app", false, false, false, false},
      // Root may write under /usr: a package's bundle is still the package manager's to replace.
      {"/usr/lib/kavro/Kavro.app", false, true, true, false},
      {"/usr/local/lib/kavro/Kavro.app", false, true, false, true},
      {"/home/ann/Games/Kavro.app/", false, true, false, false},
      {"/usr/lib/kavro/Kavro", false, true, false, false},
      {"/home/ann/Games/Kavro.APP", false, true, false, false},
      {"/home/ann/Kavro.app.old", false, true, false, false},
      {"/private/var/folders/x/AppTranslocation/1A2B/d/Kavro.app", false, true, false, false},
      {"/home/ann/AppTranslocation/Kavro.app", false, true, false, false},
      {"/home/ann/AppTranslocationX/Kavro.app", false, true, false, true},
      {"/home/ann/MyAppTranslocation/Kavro.app", false, true, false, true},
      {"", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.packageOwned ? " (a package's)" : ""));
    auto path = replaceablePath({.path = c.path,
                                 .readOnlyFileSystem = c.readOnly,
                                 .parentWritable = c.parentWritable,
                                 .packageOwned = c.packageOwned});
    // An accepted path must come back unchanged, not normalised.
    EXPECT_EQ(path, c.replaceable ? std::optional(c.path) : std::nullopt);
  }
}

TEST(BundleReplaceable, APackageOwnsWhatItsFileListNamesExactly) {
  TempDir lists;
  platform::writeAtomically(lists.file("kavro.list"),
                            "/.\n/usr\n/usr/lib/kavro\n/usr/lib/kavro/Kavro.app\n/usr/lib/kavro/Kavro.app/Contents\n");
  platform::writeAtomically(lists.file("other.md5sums"), "0123  /opt/games/Kavro.app\n/opt/games/Kavro.app\n");
  // This line begins with /opt/tool/Kavro.app but goes on with .d, so a prefix match would wrongly
  // report the shorter path as owned.
  platform::writeAtomically(lists.file("tool.list"), "/opt/tool/Kavro.app.d\n");
  struct Case {
    std::string path;
    bool owned;
  };
  const Case cases[] = {
      {"/usr/lib/kavro/Kavro.app", true},   {"/usr/lib/kavro", true},
      {"/usr/lib/kavro/Kavro.app/", false}, {"/usr/lib/kavro/Kavro", false},
      {"/opt/games/Kavro.app", false},  // only *.list files name installed paths
      {"/opt/tool/Kavro.app", false},       {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(bundle::dpkgListsName(c.path, lists.path()), c.owned);
  }
  // A list folder that does not exist means not owned, rather than an error.
  EXPECT_FALSE(bundle::dpkgListsName("/usr/lib/kavro/Kavro.app", lists.file("missing")));
  // The system's own records exist just where dpkg is installed, so elsewhere this part is passed
  // over without failing the test.
  if (platform::fileExists("/var/lib/dpkg/info/dpkg.list")) {
    EXPECT_TRUE(bundle::dpkgListsName("/usr/bin/dpkg")) << "this system's own package records";
    EXPECT_FALSE(bundle::dpkgListsName(lists.path()));
  }
}

TEST(BundleReplaceable, TheBundleIsTwoFoldersAboveTheExecutable) {
  struct Case {
    std::string executable;
    std::optional<std::string> bundle;
  };
  // The path must be absolute and end in /Contents/MacOS/ plus a program name, whatever that name
  // is. Dropping those three parts from /opt/k k/Kavro.app/Contents/MacOS/kavro-bin leaves /opt/k
  // k/Kavro.app; with Linux in place of MacOS there is no bundle.
  const Case cases[] = {
      {"/home/ann/Games/Kavro.app/Contents/MacOS/Kavro", "/home/ann/Games/Kavro.app"},
      {"/opt/k k/Kavro.app/Contents/MacOS/kavro-bin", "/opt/k k/Kavro.app"},
      {"/home/ann/kavro/build/src/shell/kavro", std::nullopt},
      {"/home/ann/Kavro.app/MacOS/Kavro", std::nullopt},
      {"/home/ann/Kavro.app/Contents/Linux/Kavro", std::nullopt},
      {"Kavro.app/Contents/MacOS/Kavro", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(bundle::bundleOfExecutable(c.executable), c.bundle);
  }
  // The forms without arguments ask about the running program, here the test binary itself, and so
  // have nothing to offer for replacement.
  EXPECT_EQ(bundle::runningBundlePath(), std::nullopt) << "a test program lies in no bundle";
  EXPECT_EQ(replaceablePath(), std::nullopt);
}

TEST(BundleReplaceable, FactsComeFromTheFileSystem) {
  TempDir dir;
  makeBundle(dir.file("Games/Kavro.app"), "1.2");
  bundle::BundleFacts facts = bundle::bundleFacts(dir.file("Games/Kavro.app"));
  EXPECT_FALSE(facts.readOnlyFileSystem);
  EXPECT_TRUE(facts.parentWritable);
  EXPECT_FALSE(facts.packageOwned);
  EXPECT_EQ(replaceablePath(facts), dir.file("Games/Kavro.app"));

  // The same writable folder, named by a package's file list: the package manager's, not ours.
  TempDir lists;
  // The list names the temporary bundle's real path, and the lambda below puts this folder of
  // lists in place of the default ownership lookup.
  platform::writeAtomically(lists.file("kavro.list"), dir.file("Games/Kavro.app") + "\n");
  bundle::BundleFacts packaged = bundle::bundleFacts(
      dir.file("Games/Kavro.app"), [&](const std::string& p) { return bundle::dpkgListsName(p, lists.path()); });
  EXPECT_TRUE(packaged.packageOwned);
  // The parent is still writable, so the refusal that follows comes from the package's ownership
  // alone.
  EXPECT_TRUE(packaged.parentWritable);
  EXPECT_EQ(replaceablePath(packaged), std::nullopt);

  // A path that cannot be examined is reported as read-only, which makes replaceablePath refuse
  // it: doubt counts against replacing.
  EXPECT_TRUE(bundle::bundleFacts(dir.file("missing/Kavro.app")).readOnlyFileSystem) << "what cannot be examined";

  // The bundle has to be made before the lock, since nothing can be created in the folder
  // afterwards.
  makeBundle(dir.file("Locked/Kavro.app"), "1.2");
  LockedFolder locked(dir.file("Locked"));
  if (!locked.locked()) GTEST_SKIP() << "cannot lock a folder here";
  EXPECT_FALSE(bundle::bundleFacts(dir.file("Locked/Kavro.app")).parentWritable);
  EXPECT_EQ(replaceablePath(bundle::bundleFacts(dir.file("Locked/Kavro.app"))), std::nullopt);
}

// Holds the installed bundle (target_) and the new one (incoming_) in separate temporary folders,
// so games_ should list nothing but Kavro.app once a swap has ended. Tests that loop call SetUp
// again to rebuild both bundles for the next round.
class BundleReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    makeBundle(target_, "1.2");
    makeBundle(incoming_, "1.3");
    // Both snapshots are taken before any swap, because a swap may move incoming_ away and leave
    // nothing to compare with.
    expected_ = snapshot(incoming_);
    old_ = snapshot(target_);
    // If the two bundles looked alike, the later checks could not tell a finished swap from one
    // that never happened.
    ASSERT_NE(expected_, old_);
  }
  void expectReplaced() {
    EXPECT_EQ(snapshot(target_), expected_);
    EXPECT_EQ(namesIn(games_.path()), std::vector<std::string>{"Kavro.app"}) << "nothing left beside it";
  }
  void expectUntouched() {
    EXPECT_EQ(snapshot(target_), old_);
    EXPECT_EQ(namesIn(games_.path()), std::vector<std::string>{"Kavro.app"}) << "nothing left beside it";
  }

  TempDir games_;
  TempDir work_;
  // Members are initialised in the order they are declared, so the TempDirs must stand above the
  // paths made from them.
  std::string target_ = games_.file("Kavro.app");
  std::string incoming_ = work_.file("Kavro.app");
  std::map<std::string, std::string> expected_;
  std::map<std::string, std::string> old_;
};

// Both ways of swapping: one exchange, and entry by entry where the file system cannot exchange.
const bool kWays[] = {true, false};

TEST_F(BundleReplace, TheNewBundleTakesThePlaceAndTheOldOneWaitsBesideItUntilConfirmed) {
  for (bool exchange : kWays) {
    SCOPED_TRACE(exchange ? "exchange" : "entry by entry");
    // The first round rewrites what the fixture already made; later rounds need it, because the
    // round before moved the new bundle and removed the target.
    SetUp();
    ASSERT_TRUE(bundle::replaceBundle(incoming_, target_, {.exchange = exchange}));
    EXPECT_EQ(snapshot(target_), expected_);
    EXPECT_TRUE(bundle::swapPending(target_));
    EXPECT_GT(namesIn(games_.path()).size(), 1u) << "the old bundle waits beside it";
    auto owner = bundle::swapOwner(target_);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_TRUE(bundle::ownerAlive(*owner));
    // The owner recorded is this very process, which is alive, so recovery must refuse and leave
    // the swap pending for confirmSwap.
    EXPECT_FALSE(bundle::recoverSwap(target_)) << "a swap whose owner runs is left to it";
    EXPECT_TRUE(bundle::swapPending(target_));
    ASSERT_TRUE(bundle::confirmSwap(target_));
    expectReplaced();
    EXPECT_FALSE(fs::exists(incoming_)) << "moved, not copied, on the same file system";
    fs::remove_all(target_);
  }
}

TEST_F(BundleReplace, ARollBackPutsTheOldBundleBackWhole) {
  for (bool exchange : kWays) {
    SCOPED_TRACE(exchange ? "exchange" : "entry by entry");
    SetUp();
    ASSERT_TRUE(bundle::replaceBundle(incoming_, target_, {.exchange = exchange}));
    // Rolling back is tried while the swap is still pending; after confirmSwap there would be no
    // old bundle waiting to return.
    ASSERT_TRUE(bundle::rollBackSwap(target_));
    expectUntouched();
    EXPECT_FALSE(bundle::swapPending(target_));
    fs::remove_all(target_);
  }
}

// A crash before each step of a swap, of its end (confirmed, or rolled back), and of putting the
// old bundle back, then a start: target is whole, as the old bundle or the new one, and nothing the
// attempt made is left beside it.
TEST_F(BundleReplace, AStartAfterACrashAtAnyStepFindsAWholeBundle) {
  enum class Then { Nothing, Confirm, RollBack };
  struct Case {
    bool exchange;
    Then then;                                    // what the swap's owner did after the swap
    std::optional<bundle::SwapStep> crashBefore;  // none: after the last step (of the swap, or of what came then)
    // Which bundle must be in place after recovery: true for the new one, false for the old one.
    bool becomesNew;
  };
  using S = bundle::SwapStep;
  // By exchange, the new bundle counts from the moment the exchange is done: a crash before
  // Exchange gives the old one, a crash before Rename the new one. Entry by entry, the target is
  // mixed while mirroring, so even a crash before MirrorLast goes back to the old one. Once a roll
  // back has passed Back, recovery finishes it rather than returning to the new bundle.
  const Case cases[] = {
      {true, Then::Nothing, S::Journal, false},
      {true, Then::Nothing, S::Stage, false},
      {true, Then::Nothing, S::Swapping, false},
      {true, Then::Nothing, S::Exchange, false},
      {true, Then::Nothing, S::Rename, true},
      {true, Then::Nothing, std::nullopt, true},  // waiting for the new one's word
      {true, Then::Confirm, S::Clear, true},
      {true, Then::Confirm, S::ClearJournal, true},
      // The way back not begun: as a crash while waiting for the word.
      {true, Then::RollBack, S::Back, true},
      {true, Then::RollBack, S::ExchangeBack, false},
      {true, Then::RollBack, S::Clear, false},
      {true, Then::RollBack, S::ClearJournal, false},
      {false, Then::Nothing, S::Journal, false},
      {false, Then::Nothing, S::Stage, false},
      {false, Then::Nothing, S::KeepOld, false},
      {false, Then::Nothing, S::Swapping, false},
      {false, Then::Nothing, S::Mirror, false},
      {false, Then::Nothing, S::MirrorLast, false},
      {false, Then::Nothing, std::nullopt, true},
      {false, Then::Confirm, S::Clear, true},
      {false, Then::Confirm, S::ClearJournal, true},
      {false, Then::RollBack, S::Back, true},
      {false, Then::RollBack, S::MirrorBack, false},
      {false, Then::RollBack, S::MirrorBackLast, false},
      {false, Then::RollBack, S::Clear, false},
      {false, Then::RollBack, S::ClearJournal, false},
  };
  // Indexed by the numeric value of SwapStep, so the names must stay in the order of that enum; a
  // step added there needs its name at the same position here.
  const char* names[] = {"Journal",    "Stage",          "KeepOld",    "Swapping",    "Exchange",
                         "Rename",     "Mirror",         "MirrorLast", "Back",        "ExchangeBack",
                         "MirrorBack", "MirrorBackLast", "Clear",      "ClearJournal"};
  const char* thens[] = {"", "confirmed, ", "rolled back, "};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exchange ? "exchange, " : "entry by entry, ") + thens[static_cast<int>(c.then)] +
                 (c.crashBefore ? std::string("crash before ") + names[static_cast<int>(*c.crashBefore)]
                                : std::string("crash after the swap")));
    SetUp();
    // Answers true at the chosen step, where the swap code then stops as if the process had died.
    // With no step chosen the comparison is false for each step, and the call runs to its end.
    auto crash = [&](bundle::SwapStep step) { return c.crashBefore == step; };
    if (c.then == Then::Nothing) {
      bool swapped = bundle::replaceBundle(incoming_, target_, {.exchange = c.exchange, .crashBefore = crash});
      EXPECT_EQ(swapped, !c.crashBefore.has_value());
    } else {
      // The swap itself runs without the hook here, so the crash falls in confirming or rolling
      // back.
      ASSERT_TRUE(bundle::replaceBundle(incoming_, target_, {.exchange = c.exchange}));
      bool ended = c.then == Then::Confirm ? bundle::confirmSwap(target_, {.crashBefore = crash})
                                           : bundle::rollBackSwap(target_, {.crashBefore = crash});
      EXPECT_EQ(ended, !c.crashBefore.has_value());
    }
    // Cut off before the last mirrored entry, the target must match neither bundle. This proves
    // that the recovery below has a mixed tree to repair and is not passing on one that was
    // already whole.
    if (c.crashBefore == bundle::SwapStep::MirrorLast || c.crashBefore == bundle::SwapStep::MirrorBackLast) {
      EXPECT_NE(snapshot(target_), old_) << "cut off mid-way";
      EXPECT_NE(snapshot(target_), expected_) << "cut off mid-way";
    }
    auto dead = [](const bundle::SwapOwner&) { return false; };
    bundle::recoverSwap(target_, dead);
    EXPECT_EQ(snapshot(target_), c.becomesNew ? expected_ : old_);
    EXPECT_EQ(namesIn(games_.path()), std::vector<std::string>{"Kavro.app"}) << "nothing left beside it";
    EXPECT_FALSE(bundle::recoverSwap(target_, dead)) << "a second start finds nothing to do";
    fs::remove_all(target_);
    // A swap cut off early may leave the new bundle where it was, so both are cleared before the
    // next case builds them again.
    fs::remove_all(incoming_);
  }
}

TEST_F(BundleReplace, AMissingTargetOrNewBundleChangesNothing) {
  EXPECT_FALSE(bundle::replaceBundle(work_.file("missing.app"), target_));
  expectUntouched();
  EXPECT_FALSE(bundle::replaceBundle(work_.file("missing.app"), target_, {.exchange = false}));
  expectUntouched();
  // With no swap begun, ending one either way must report failure and not touch the target.
  EXPECT_FALSE(bundle::confirmSwap(target_)) << "no swap to confirm";
  EXPECT_FALSE(bundle::rollBackSwap(target_));

  fs::remove_all(target_);
  EXPECT_FALSE(bundle::replaceBundle(incoming_, target_));
  EXPECT_TRUE(namesIn(games_.path()).empty()) << "nothing put in place of a bundle that was not there";
}

TEST_F(BundleReplace, FromAnotherFileSystemTheNewBundleIsCopiedWhole) {
  // A writable array, because mkdtemp puts the chosen name over the X characters in place.
  char pattern[] = "/dev/shm/kavro-bundle-test-XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  std::string shm = pattern;
  struct stat here {
  }, there{};
  ::stat(shm.c_str(), &there);
  ::stat(games_.path().c_str(), &here);
  // A rename works only within one file system, so equal device numbers would mean that the
  // copying way is not exercised.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
  std::string incoming = shm + "/Kavro.app";
  makeBundle(incoming, "1.3");

  EXPECT_TRUE(bundle::replaceBundle(incoming, target_));
  EXPECT_TRUE(bundle::confirmSwap(target_));
  // The bundle made in shm has the same contents and modes as incoming_, so the snapshot in
  // expected_ serves for it too, and a mode lost in copying would show.
  expectReplaced();
  fs::remove_all(shm);
}

}  // namespace updater
