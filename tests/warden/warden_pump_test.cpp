#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "file_system_play.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "util/seal.h"
#include "warden_fixture.h"

namespace warden {

using namespace warden_test;
using platform::MainLoop;
using namespace std::chrono_literals;

namespace {

// The inode of the one file in folder, or none while there is not exactly one.
std::optional<ino_t> onlyFileIn(const std::string& folder) {
  std::optional<ino_t> found;
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    struct stat info {};
    if (++count == 1 && ::stat(entry.path().c_str(), &info) == 0) found = info.st_ino;
  }
  return count == 1 ? found : std::nullopt;
}

int dataRequests(const world::World& server) {
  int total = 0;
  for (const auto& [path, count] : server.requestCounts()) {
    if (path.rfind("/kavro-data/", 0) == 0 && path != server.manifestUrl()) total += count;
  }
  return total;
}

}  // namespace

class Pump : public WardenWorld {
 protected:
  // Replaces the data of the world with `count` files of the given sizes.
  void useFiles(int count, size_t size) {
    dataFiles.clear();
    for (int i = 0; i < count; ++i) dataFiles["packs/f" + std::to_string(i) + ".bin"] = noise(size + i, i + 1);
    codex = "{}";
  }
};

TEST_F(Pump, SevenFilesStartSixAtOnceAndTheSeventhWhenOneEnds) {
  useFiles(7, 1000);
  startWorld();
  world::Fault slow;
  slow.stallBeforeHead = 1.0;
  server->setFault(world::kAnyDataFile, slow);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().running() == 6; }, 20));
  EXPECT_EQ(warden->sync().queued(), 1u);
  EXPECT_EQ(warden->sync().needFiles(), 7);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().doneFiles(), 7);
  EXPECT_EQ(server->peakConnections(), 6);
  EXPECT_EQ(warden->sync().failed(), 0);
}

TEST_F(Pump, NeverMoreThanThirtyStartsInOneSecond) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(40, 10);
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  // Time stands still: after thirty starts the pump waits for the window to move.
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().doneFiles() == 30; }, 20));
  std::this_thread::sleep_for(200ms);
  MainLoop::drain();
  EXPECT_EQ(dataRequests(*server), 30);
  EXPECT_EQ(warden->sync().doneFiles(), 30);
  clock.advance(1.0);
  MainLoop::drain();
  EXPECT_EQ(dataRequests(*server), 30);  // the oldest start leaves the window 0.02 s later
  clock.advance(0.03);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(dataRequests(*server), 40);
  EXPECT_EQ(warden->sync().doneFiles(), 40);
}

TEST_F(Pump, ABusyAnswerSendsTheFileToTheBackAndPausesStarts) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(6, 100);
  startWorld();
  const std::string busyPath = "/kavro-data/packs/f0.bin";  // the smallest goes first
  server->busy(busyPath, 503, 1);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().doneFiles() == 5 && warden->sync().running() == 0; }, 20));
  EXPECT_EQ(warden->sync().queued(), 1u);
  EXPECT_EQ(warden->sync().slowed(), 1);
  EXPECT_TRUE(warden->sync().syncing());
  clock.advance(14.9);
  EXPECT_EQ(server->requests(busyPath), 1);
  clock.advance(0.2);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(server->requests(busyPath), 2);
  EXPECT_EQ(warden->sync().doneFiles(), 6);
  EXPECT_EQ(warden->sync().failed(), 0);
}

TEST_F(Pump, EachAttemptIsVerifiedByItsOwnBytesWhenTheBodyChangesBetweenAttempts) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(2, 3000);
  startWorld();
  const std::string path = "packs/f0.bin";
  const std::string served = server->folder() + "/data/" + path;
  server->busy("/kavro-data/" + path, 503, 1);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().slowed() == 1 && warden->sync().running() == 0; }, 20));
  // While the file waits its turn again, the server's copy changes: same size, other bytes.
  ASSERT_TRUE(platform::writeAtomically(served, noise(3000, 77)));
  clock.advance(15.1);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(server->requests("/kavro-data/" + path), 2);
  EXPECT_EQ(warden->sync().failed(), 1);
  EXPECT_FALSE(platform::fileExists(dataFile(path)));
  EXPECT_FALSE(warden->sync().have().contains(path));

  // Back to the listed bytes: the next sync's attempt verifies and places them.
  ASSERT_TRUE(platform::writeAtomically(served, dataFiles[path]));
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().failed(), 0);
  EXPECT_EQ(platform::readFile(dataFile(path)), dataFiles[path]);
  EXPECT_EQ(warden->sync().have().at(path), util::KavroSHA256Hex(dataFiles[path]));
}

TEST_F(Pump, FailedFilesEndTheSyncWithoutTheSavedNoteAndAreReplannedNextRelease) {
  startWorld();
  world::Fault missing;
  missing.status = 404;
  server->setFault("/kavro-data/packs/mid.bin", missing);
  world::Fault shortBody;
  shortBody.shortBy = 1;
  server->setFault("/kavro-data/soundtrack/theme.wav", shortBody);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().failed(), 2);
  EXPECT_FALSE(warden->sync().have().contains("packs/mid.bin"));
  EXPECT_FALSE(warden->sync().have().contains("soundtrack/theme.wav"));
  EXPECT_FALSE(platform::fileExists(dataFile("soundtrack/theme.wav")));
  EXPECT_TRUE(ui->matching("note data: Kavro's world is saved").empty());
  EXPECT_EQ(ui->calls.back(), "note data removed");

  server->clearFaults();
  int manifests = manifestRequests();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(manifestRequests(), manifests + 1);
  EXPECT_EQ(warden->sync().needFiles(), 2);
  EXPECT_EQ(warden->sync().failed(), 0);
  EXPECT_EQ(platform::readFile(dataFile("soundtrack/theme.wav")), dataFiles["soundtrack/theme.wav"]);
}

TEST_F(Pump, AFileThatDoesNotMatchItsEntryIsNeverPlaced) {
  startWorld();
  // The server's copy changes after the manifest was made: same size, other bytes.
  std::string served = server->folder() + "/data/packs/mid.bin";
  platform::writeAtomically(served, noise(5000, 99));
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().failed(), 1);
  EXPECT_FALSE(platform::fileExists(dataFile("packs/mid.bin")));
  EXPECT_FALSE(warden->sync().have().contains("packs/mid.bin"));
}

TEST_F(Pump, AChangedFileKeepsTheOldVerifiedCopyUntilTheNewOneIsInPlace) {
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  const std::string oldSha = util::KavroSHA256Hex(dataFiles["packs/mid.bin"]);

  // A new world: mid.bin changed, small.json dropped.
  dataFiles["packs/mid.bin"] = noise(6000, 7);
  dataFiles.erase("packs/small.json");
  server->stop();
  startWorld();
  world::Fault missing;
  missing.status = 404;
  server->setFault("/kavro-data/packs/mid.bin", missing);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_FALSE(platform::fileExists(dataFile("packs/small.json")));
  EXPECT_FALSE(warden->sync().have().contains("packs/small.json"));
  EXPECT_EQ(warden->sync().have().at("packs/mid.bin"), oldSha);  // the failed update left the old one
  EXPECT_TRUE(warden->fileFor("/packs/mid.bin"));

  server->clearFaults();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().have().at("packs/mid.bin"), util::KavroSHA256Hex(dataFiles["packs/mid.bin"]));
  EXPECT_EQ(platform::readFile(dataFile("packs/mid.bin")), dataFiles["packs/mid.bin"]);
}

TEST_F(Pump, NothingToFetchEndsAtOnceAndTheSavedNoteGoesAfterEightSeconds) {
  platform::VirtualClock clock(platform::clockNow());
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(ui->calls.back(), "note data: Kavro's world is saved on this computer: it loads faster now.");
  clock.advance(7.9);
  EXPECT_EQ(ui->calls.back(), "note data: Kavro's world is saved on this computer: it loads faster now.");
  clock.advance(0.2);
  EXPECT_EQ(ui->calls.back(), "note data removed");

  // A new warden over the same folder after a restart: everything is held, nothing is queued.
  makeWarden();
  ui->calls.clear();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().needFiles(), 0);
  EXPECT_EQ(ui->matching("note data"), std::vector<std::string>{"note data removed"});
}

TEST_F(Pump, ProgressNotesComeAtMostEveryTwoSecondsWhileFilesAreQueued) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(8, 1000);
  startWorld();
  world::Fault stalled;
  stalled.stallBeforeHead = 30;
  server->setFault(world::kAnyDataFile, stalled);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().running() == 6; }, 20));
  ui->calls.clear();
  warden->sync().progress();
  clock.advance(1);
  warden->sync().progress();
  const std::string expected =
      "note data: Saving Kavro's world on this computer for faster play: 0 of 8 files (1 KB of 8 KB). You can play "
      "meanwhile.";
  EXPECT_EQ(ui->calls, std::vector<std::string>{expected});
  clock.advance(1.1);
  warden->sync().progress();
  EXPECT_EQ(ui->calls.size(), 2u);
  warden.reset();  // cancels the stalled downloads
}

TEST_F(Pump, TheHaveMapReachesTheDiskDuringDownloadsNotOnlyAtTheEnd) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(7, 1000);
  startWorld();
  world::Fault stalled;
  stalled.stallBeforeHead = 30;
  server->setFault("/kavro-data/packs/f5.bin", stalled);
  server->setFault("/kavro-data/packs/f6.bin", stalled);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().doneFiles() == 5; }, 20));
  auto savedEntries = [&] {
    auto have = util::JsonParseObject(platform::readFile(dataDir() + "/.have.json").value_or(""));
    return have ? have->MemberCount() : 0u;
  };
  EXPECT_EQ(savedEntries(), 0u);  // written when the plan was made, before any file arrived
  // Notes go out at each call while only the two stalled files run; the map is saved all the same.
  ui->calls.clear();
  clock.advance(2.5);
  warden->sync().progress();
  clock.advance(1.0);
  warden->sync().progress();
  EXPECT_EQ(ui->matching("note data: Saving").size(), 2u);
  EXPECT_EQ(savedEntries(), 5u);
  warden.reset();
}

TEST_F(Pump, DownloadsAreStagedInTheDataFolderAndRenamedIntoPlace) {
  const std::string staging = dataDir() + "/.staging";
  writeFile(fs::path(staging) / "kavro-download-left", "left by a run that ended abruptly");
  useFiles(1, 200000);
  startWorld();
  world::Fault slow;
  slow.stallAfterBytes = 1000;
  slow.stallInBody = 1.0;
  server->setFault(world::kAnyDataFile, slow);
  makeWarden();
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_FALSE(onlyFileIn(staging));  // leftovers cleared at start
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  // While the body stalls, the download sits in the staging folder.
  std::optional<ino_t> staged;
  ASSERT_TRUE(MainLoop::runUntil([&] { return (staged = onlyFileIn(staging)).has_value(); }, 10));
  ASSERT_TRUE(waitUntilSynced());
  ASSERT_EQ(warden->sync().failed(), 0);
  struct stat placed {};
  ASSERT_EQ(::stat(dataFile("packs/f0.bin").c_str(), &placed), 0);
  EXPECT_EQ(placed.st_ino, *staged);  // renamed, not copied
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_FALSE(warden->fileFor("/.staging/kavro-download-left"));
}

// A large file whose download the end of a run cut short goes on from its kept bytes in the next
// run. At the next start the staging folder keeps only kept downloads (regular files, never a
// link), and the sync's end drops those of files the manifest does not list.
TEST_F(Pump, ALargeDownloadCutShortByTheEndOfARunGoesOnInTheNext) {
  const fs::path staging = dataDir() + "/.staging";
  useFiles(1, (9 << 20) + 5);
  const std::string& wanted = dataFiles["packs/f0.bin"];
  startWorld();
  world::Fault stall;
  stall.stallAfterBytes = 3 << 20;
  stall.stallInBody = 10;
  stall.times = 1;
  server->setFault("/kavro-data/packs/f0.bin", stall);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  const fs::path kept = staging / ("kept-" + util::KavroSHA256Hex(wanted) + ".part");
  ASSERT_TRUE(MainLoop::runUntil([&] { return platform::fileSize(kept) == (3 << 20); }, 30));

  const std::string otherKept = "kept-" + std::string(64, 'a') + ".part";
  const fs::path outside = scratch.file("outside.bin");
  writeFile(staging / "kavro-download-left", "left by a run that ended abruptly");
  writeFile(staging / otherKept, "the kept bytes of a file no manifest lists");
  writeFile(outside, "not the data folder's");
  fs::create_symlink(outside, staging / ("kept-" + std::string(64, 'b') + ".part"));
  warden.reset();
  EXPECT_EQ(platform::fileSize(kept), 3 << 20) << "the run's end keeps what arrived";

  makeWarden();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(kept.string() + ".validator"));
  EXPECT_TRUE(fs::exists(staging / otherKept));
  EXPECT_FALSE(fs::exists(staging / "kavro-download-left"));
  EXPECT_FALSE(fs::is_symlink(staging / ("kept-" + std::string(64, 'b') + ".part")));
  EXPECT_EQ(platform::readFile(outside), "not the data folder's");
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().failed(), 0);
  auto last = server->lastRequest("/kavro-data/packs/f0.bin");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("Range"), "bytes=3145728-");
  EXPECT_EQ(util::KavroSHA256Hex(platform::readFile(dataFile("packs/f0.bin")).value_or("")),
            util::KavroSHA256Hex(wanted));
  EXPECT_TRUE(fs::is_empty(staging)) << "placed, and the unlisted kept file dropped at the sync's end";
  warden.reset();
}

// Two paths with the same large file download at the same time without sharing a kept file, so
// both arrive whole and verified.
TEST_F(Pump, TwoPathsOfOneLargeFileDownloadedAtOnceBothArriveWhole) {
  const std::string bytes = noise((9 << 20) + 3, 5);
  dataFiles["packs/a.bin"] = bytes;
  dataFiles["packs/b.bin"] = bytes;
  startWorld();
  // Each body waits half-way, so the two downloads are under way together.
  world::Fault slow;
  slow.stallAfterBytes = 4 << 20;
  slow.stallInBody = 0.5;
  server->setFault(world::kAnyDataFile, slow);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().running() == 2; }, 10));
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().failed(), 0);
  for (const char* path : {"packs/a.bin", "packs/b.bin"}) {
    EXPECT_EQ(util::KavroSHA256Hex(platform::readFile(dataFile(path)).value_or("")), util::KavroSHA256Hex(bytes))
        << path;
  }
  warden.reset();
}

// A data folder on NFS, eCryptfs or FUSE: renameat2's flags refused, perhaps hard links too.
TEST_F(Pump, FilesArePlacedWhereTheFileSystemRefusesRenameFlags) {
  useFiles(3, 1000);
  startWorld();
  for (auto [renameErrno, linkErrno] : {std::pair{EINVAL, 0}, {ENOSYS, EPERM}}) {
    SCOPED_TRACE(std::to_string(renameErrno) + " " + std::to_string(linkErrno));
    fs::remove_all(dataDir());
    FileSystemPlay play(renameErrno, linkErrno);
    makeWarden();
    ASSERT_EQ(check(), ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    EXPECT_EQ(warden->sync().failed(), 0);
    EXPECT_EQ(warden->sync().doneFiles(), 3);
    for (const auto& [path, bytes] : dataFiles) {
      EXPECT_EQ(platform::readFile(dataFile(path)), bytes) << path;
      EXPECT_FALSE(platform::fileExists(dataFile(path) + ".part")) << path;
    }
    warden.reset();
  }
}

// The wall clock steps back an hour mid-sync (a clock setting, a time sync): the pump's own
// intervals run on monotonic time, so starts go on when they are due, not an hour later.
TEST_F(Pump, StartsGoOnWithinASecondWhenTheWallClockStepsBack) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(40, 10);
  startWorld();
  server->busy("/kavro-data/packs/f39.bin", 503, 1);  // the largest, so it comes after the window fills
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);

  // Thirty starts fill the second's window.
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().doneFiles() == 30; }, 20));
  clock.stepWall(-3600);
  clock.advance(1.1);
  ASSERT_TRUE(MainLoop::runUntil([&] { return server->requests("/kavro-data/packs/f39.bin") == 1; }, 20));
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().slowed() == 1 && warden->sync().running() == 0; }, 20));
  EXPECT_EQ(warden->sync().doneFiles(), 39);

  // The busy pause: fifteen seconds on the monotonic clock, whatever the wall clock does.
  clock.stepWall(-3600);
  clock.advance(14.9);
  EXPECT_EQ(server->requests("/kavro-data/packs/f39.bin"), 1);
  clock.advance(0.2);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().doneFiles(), 40);
  EXPECT_EQ(warden->sync().failed(), 0);
}

TEST_F(Pump, ProgressNotesAndSavesKeepTheirCadenceWhenTheWallClockStepsBack) {
  platform::VirtualClock clock(platform::clockNow());
  useFiles(10, 1000);
  startWorld();
  // Two files arrive; six stall and two wait in the queue behind them.
  world::Fault stalled;
  stalled.stallBeforeHead = 30;
  for (int i = 2; i < 10; ++i) server->setFault("/kavro-data/packs/f" + std::to_string(i) + ".bin", stalled);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(MainLoop::runUntil([&] { return warden->sync().doneFiles() == 2; }, 20));
  ASSERT_EQ(warden->sync().queued(), 2u);
  warden->sync().progress();
  ui->calls.clear();
  clock.stepWall(-3600);
  clock.advance(3.1);
  warden->sync().progress();
  EXPECT_EQ(ui->matching("note data: Saving").size(), 1u);
  auto have = util::JsonParseObject(platform::readFile(dataDir() + "/.have.json").value_or(""));
  ASSERT_TRUE(have);
  EXPECT_EQ(have->MemberCount(), 2u);
  warden.reset();
}

// A large file cut off mid-way is tried again in the same sync and goes on from its kept bytes; a
// small one starts over. Neither is counted failed.
TEST_F(Pump, ACutDownloadIsTriedAgainInTheSameSyncGoingOnWhenTheFileIsLarge) {
  struct Case {
    size_t size;
    std::optional<std::string> range;  // the second try's
  };
  const Case cases[] = {{(9 << 20) + 5, "bytes=3145728-"}, {300000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    useFiles(1, c.size);
    startWorld();
    world::Fault cut;
    cut.cutAfter = c.size > 1000000 ? 3 << 20 : 100000;
    cut.times = 1;
    server->setFault("/kavro-data/packs/f0.bin", cut);
    makeWarden();
    ASSERT_EQ(check(), ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    EXPECT_EQ(warden->sync().failed(), 0);
    EXPECT_EQ(server->requests("/kavro-data/packs/f0.bin"), 2);
    EXPECT_EQ(platform::readFile(dataFile("packs/f0.bin")), dataFiles["packs/f0.bin"]);
    auto second = server->lastRequest("/kavro-data/packs/f0.bin");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->header("Range"), c.range);
    warden.reset();
    server.reset();
  }
}

// A download cut off every time is tried three times more in the sync, then counted failed; the
// sync ends without it.
TEST_F(Pump, ADownloadCutEveryTimeIsTriedThreeTimesMoreThenFails) {
  useFiles(1, 300000);
  startWorld();
  world::Fault cut;
  cut.cutAfter = 100000;
  server->setFault("/kavro-data/packs/f0.bin", cut);
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(server->requests("/kavro-data/packs/f0.bin"), 4);
  EXPECT_EQ(warden->sync().failed(), 1);
  EXPECT_FALSE(fs::exists(dataFile("packs/f0.bin")));
}

}  // namespace warden
