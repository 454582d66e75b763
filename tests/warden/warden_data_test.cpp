/*
 * Runs a whole warden against a test server and a data folder on disk. An accepted release, or a
 * direct call to follow, starts a sync that fetches the manifest and then the files it lists;
 * verified files enter the have map, which decides what fileFor may answer. The tests prepare the
 * server or the folder before makeWarden, because saved state is loaded and leftovers are cleared
 * at that point. The sync goes on after check returns, so results are read only after
 * waitUntilSynced.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "util/seal.h"
#include "warden_fixture.h"

namespace warden {

using namespace warden_test;
using platform::MainLoop;

TEST_F(WardenWorld, AnAcceptedReleaseBringsEveryDataFileVerified) {
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  for (const auto& [path, bytes] : dataFiles) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::readFile(dataFile(path)), bytes);
    // An assertion that stops the test, because at() on the next line would throw for a path that
    // is not in the map.
    ASSERT_TRUE(warden->sync().have().contains(path));
    EXPECT_EQ(warden->sync().have().at(path), util::KavroSHA256Hex(bytes));
    EXPECT_FALSE(platform::fileExists(dataFile(path) + ".part"));
  }
  // The manifest is kept byte for byte; the have map is on disk.
  auto manifest = platform::readFile(dataDir() + "/manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(warden->sync().manifestSha(), util::KavroSHA256Hex(*manifest));
  auto haveOnDisk = util::JsonParseObject(platform::readFile(dataDir() + "/.have.json").value_or(""));
  ASSERT_TRUE(haveOnDisk);
  // Every data file was found in the map above; equal counts show that the saved map has the same
  // number of entries.
  EXPECT_EQ(haveOnDisk->MemberCount(), warden->sync().have().size());
  EXPECT_EQ(warden->codexFingerprint(), server->codexFingerprint());
  EXPECT_EQ(ui->calls.back(), "note data: Kavro's world is saved on this computer: it loads faster now.");

  // The same release again fetches nothing more.
  int manifests = manifestRequests();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  // Lets queued work run before counting, so that a manifest request started late would not be
  // missed.
  MainLoop::drain();
  EXPECT_FALSE(warden->sync().syncing());
  EXPECT_EQ(manifestRequests(), manifests);
}

TEST_F(WardenWorld, FileForAnswersOnlyVerifiedFilesUnderServedFolders) {
  // Added before the world starts so that the release lists them. Both are synced and in the have
  // map, so fileFor refuses them for their names, not because they are absent.
  dataFiles["packs/index.json"] = "{}";
  dataFiles["packs/logic.json"] = "{}";
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  ASSERT_TRUE(warden->sync().have().contains("packs/index.json"));
  struct Case {
    const char* request;
    const char* path;  // nullptr: none
  };
  const Case cases[] = {
      {"/packs/small.json", "packs/small.json"},
      {"/tex/a%20b.png", "tex/a b.png"},
      {"//tex/a%20b.png/", "tex/a b.png"},
      {"/tex/a b.png", "tex/a b.png"},
      {"/tex/a%zz.png", nullptr},
      {"/packs/index.json", nullptr},
      {"/packs/logic.json", nullptr},
      {"/codex/codex_0_0.json.gz", nullptr},
      {"/packs/unknown.json", nullptr},
      {"/manifest.json", nullptr},
      {"/.have.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto file = warden->fileFor(c.request);
    if (c.path) {
      EXPECT_EQ(file, dataFile(c.path));
    } else {
      EXPECT_FALSE(file);
    }
  }
  // A verified file deleted behind the warden's back is no longer answered.
  platform::removeFile(dataFile("packs/small.json"));
  EXPECT_FALSE(warden->fileFor("/packs/small.json"));
}

TEST_F(WardenWorld, LoadingAtStartPrunesTheHaveMapAndReadsTheCodex) {
  platform::createDirectories(dataDir() + "/packs");
  platform::writeAtomically(dataFile("packs/kept.json"), "kept");
  platform::writeAtomically(dataFile("packs/x"), "outside");
  // Two of the five entries survive. One has no file, one lies under models, and packs/../packs/x
  // is refused for its form although it would lead to a file that exists. The number 7 keeps
  // packs/x listed without a digest.
  platform::writeAtomically(dataDir() + "/.have.json",
                            R"({"packs/kept.json":"aa","packs/gone.json":"bb","packs/../packs/x":"cc","models/m":"dd",)"
                            R"("packs/x":7})");
  platform::writeAtomically(dataDir() + "/manifest.json", R"({"kind":"kavro-data","files":{},"codex":"fp-1"})");
  // No world is started in this test, so the have map and the fingerprint can only come from the
  // files written above.
  makeWarden("http://127.0.0.1:9");
  EXPECT_EQ(warden->sync().have().size(), 2u);
  EXPECT_TRUE(warden->sync().have().contains("packs/kept.json"));
  EXPECT_EQ(warden->sync().have().at("packs/x"), std::nullopt);  // not a string: never equals a digest
  EXPECT_EQ(warden->codexFingerprint(), "fp-1");
  // The file on disk is not rewritten until the next save.
  EXPECT_NE(platform::readFile(dataDir() + "/.have.json")->find("gone"), std::string::npos);
}

TEST_F(WardenWorld, UnreadableFilesAtStartGiveAnEmptyState) {
  for (const char* have : {"", "not json", "[1,2]", "\"text\""}) {
    SCOPED_TRACE(have);
    platform::createDirectories(dataDir());
    platform::writeAtomically(dataDir() + "/.have.json", have);
    // The manifest is valid JSON, but its codex is a number, so there is no fingerprint.
    platform::writeAtomically(dataDir() + "/manifest.json", R"({"kind":"kavro-data","codex":7})");
    makeWarden("http://127.0.0.1:9");
    EXPECT_TRUE(warden->sync().have().empty());
    EXPECT_FALSE(warden->codexFingerprint());
  }
}

TEST_F(WardenWorld, AManifestThatDiffersFromItsDigestIsRefused) {
  startWorld();
  makeWarden();
  auto manifest = platform::readFile(server->folder() + "/data/manifest.json");
  ASSERT_TRUE(manifest);
  std::string sha = util::KavroSHA256Hex(*manifest);
  // The replacement differs from the old digit in every case and is still a hex digit, so the
  // digest stays well formed and only the comparison with the manifest's bytes can fail.
  sha[0] = sha[0] == 'a' ? 'b' : 'a';  // one digit off
  auto section = util::JsonParseObject("{\"sha256\":\"" + sha + "\",\"url\":\"" + server->manifestUrl() + "\"}");
  // Calling follow directly skips the release check, so this test needs no signed note that
  // carries a wrong digest.
  warden->follow(&*section);
  EXPECT_TRUE(warden->sync().syncing());
  ASSERT_TRUE(waitUntilSynced());
  // Exactly one request: a mismatch ends the sync and is not tried again at once.
  EXPECT_EQ(manifestRequests(), 1);
  EXPECT_FALSE(warden->sync().manifestSha());
  EXPECT_FALSE(platform::fileExists(dataDir() + "/manifest.json"));
  EXPECT_TRUE(warden->sync().have().empty());
}

TEST_F(WardenWorld, DataSectionsThatAreNotFollowed) {
  startWorld();
  makeWarden();
  // In order: not an object, no url, no sha256, a sha256 that is no string, a url outside
  // /kavro-data/, and one without its leading slash.
  for (const char* section :
       {R"([1])", R"({"sha256":"ab"})", R"({"url":"/kavro-data/manifest.json"})",
        R"({"sha256":5,"url":"/kavro-data/manifest.json"})", R"({"sha256":"ab","url":"/elsewhere/manifest.json"})",
        R"({"sha256":"ab","url":"kavro-data/manifest.json"})"}) {
    SCOPED_TRACE(section);
    auto value = util::JsonParse(section);
    warden->follow(&*value);
    EXPECT_FALSE(warden->sync().syncing());
  }
  warden->follow(nullptr);
  EXPECT_FALSE(warden->sync().syncing());
  // The count is taken after queued work has run, so it also covers requests that follow might
  // have put off.
  MainLoop::drain();
  EXPECT_EQ(manifestRequests(), 0);
}

// What a crash leaves in the data folder: ".part" files of downloads no manifest names any
// more, and the temporaries of the have map's and the manifest's atomic writes. A ".part" of a
// path the saved manifest still names stays (its download may go on from it), and so does a data
// file whose own name ends in ".part".
TEST_F(WardenWorld, LeftoversOfACrashAreRemovedAtStart) {
  const std::string manifest =
      R"({"kind":"kavro-data","files":{"packs/a.bin":["00",3],"packs/cut.part":["00",3],"tex/t.png":["00",3]}})";
  struct Case {
    const char* path;
    bool stays;
  };
  // A ".part" file stays if the saved manifest names it, or names the path left after removing the
  // ending. For packs/a.bin.Qw34Er.part that path is packs/a.bin.Qw34Er, which is not listed, so
  // it goes. notes.txt is listed nowhere and stays, as only ".part" names are cleared.
  const Case cases[] = {
      {"packs/gone.bin.part", false},
      {"tex/deep/old.png.part", false},
      {".have.json.Ab12Cd.part", false},
      {"manifest.json.Zz99Yy.part", false},
      {"packs/a.bin.Qw34Er.part", false},
      {"packs/a.bin.part", true},
      {"tex/t.png.part", true},
      {"packs/cut.part", true},
      {"packs/a.bin", true},
      {"packs/notes.txt", true},
  };
  writeFile(fs::path(dataDir()) / "manifest.json", manifest);
  writeFile(fs::path(dataDir()) / ".have.json", R"({"packs/a.bin":"00","packs/cut.part":"00"})");
  // Each file holds 3 bytes, the size the manifest gives.
  for (const auto& c : cases) writeFile(fs::path(dataDir()) / c.path, "abc");
  startWorld();
  makeWarden();
  for (const auto& c : cases) EXPECT_EQ(platform::fileExists(dataFile(c.path)), c.stays) << c.path;
  EXPECT_TRUE(warden->sync().have().contains("packs/cut.part"));

  // Without a saved manifest no ".part" is any download's: all go, data files stay.
  warden.reset();
  platform::removeFile(dataFile("manifest.json"));
  writeFile(fs::path(dataDir()) / "manifest.json.Kk11Ll.part", "{");
  makeWarden();
  for (const char* gone : {"packs/a.bin.part", "tex/t.png.part", "manifest.json.Kk11Ll.part"}) {
    EXPECT_FALSE(platform::fileExists(dataFile(gone))) << gone;
  }
  // With the manifest removed, the have map is the one saved file that still names packs/cut.part
  // as data.
  for (const char* kept : {"packs/cut.part", "packs/a.bin", ".have.json"}) {
    EXPECT_TRUE(platform::fileExists(dataFile(kept))) << kept;
  }
}

}  // namespace warden
