/*
 * Feeds a warden malformed manifests, broken downloads, an unusable saved have map and a full
 * disk, and expects only verified files to reach the data folder and the have map. The manifest
 * tests hand follow() a data section directly, so no release check is involved. The two download
 * tests go through check() and the world's own manifest. Downloads proceed on the main loop, so
 * each of these tests waits for the sync to end before it looks at counters or files.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "util/seal.h"
#include "warden/data_files.h"
#include "warden_fixture.h"

namespace warden {

using namespace warden_test;
using platform::MainLoop;

namespace {

// A data section naming `bytes` served by the world as /kavro-data/<name>, with their real digest.
std::optional<util::JsonDocument> sectionServing(const world::World& server, const std::string& name,
                                                 const std::string& bytes) {
  // The digest is taken from the very bytes being served, so a manifest handed over this way can't
  // be turned down for a digest mismatch, only for its content or size.
  platform::writeAtomically(server.folder() + "/data/" + name, bytes);
  return util::JsonParseObject("{\"sha256\":\"" + util::KavroSHA256Hex(bytes) + "\",\"url\":\"/kavro-data/" + name +
                               "\"}");
}

}  // namespace

TEST_F(WardenWorld, ManifestsOfTheWrongShapeChangeNothing) {
  startWorld();
  makeWarden();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case breaks a different layer: syntax, the top-level type, the kind, the type of files,
  // or sheer size. The huge one is 20 << 20 = 20,971,520 opening braces, extreme in both length
  // and nesting.
  const Case cases[] = {
      {"not JSON", "<html>maintenance</html>"},
      {"truncated", R"({"kind":"kavro-data","files":{"packs/a":["ab",)"},
      {"an array", R"([{"kind":"kavro-data"}])"},
      {"wrong kind", R"({"kind":"kavro-release","files":{}})"},
      {"files not an object", R"({"kind":"kavro-data","files":[["packs/a","ab",1]]})"},
      {"huge garbage", std::string(20 << 20, '{')},
      {"empty", ""},
  };
  // One warden takes all the cases in turn, so leftovers of one bad manifest would show up in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto section = sectionServing(*server, "m.json", c.bytes);
    warden->follow(&*section);
    ASSERT_TRUE(waitUntilSynced());
    EXPECT_FALSE(warden->sync().manifestSha());
    EXPECT_FALSE(platform::fileExists(dataDir() + "/manifest.json"));
    EXPECT_TRUE(warden->sync().have().empty());
  }
}

TEST_F(WardenWorld, OnlyUsableManifestEntriesArePlanned) {
  startWorld();
  makeWarden();
  const std::string e = "12345";
  platform::writeAtomically(server->folder() + "/data/packs/e.bin", e);
  const std::string sha = util::KavroSHA256Hex(e);
  // Entries with a string digest in an array carry the right one, so a missing size, a path or a
  // bad size alone rules them out. Only packs/e.bin is usable: its size may be the string "5", and
  // the extra elements after it are ignored.
  const std::string manifest = R"({"kind":"kavro-data","codex":7,"files":{)"
                               R"("packs/a":"just a string",)"
                               R"("packs/b":[1,2],)"
                               R"("packs/c":[")" +
                               sha +
                               R"("],)"
                               R"("packs/../e.bin":[")" +
                               sha +
                               R"(",5],)"
                               R"("models/e.bin":[")" +
                               sha +
                               R"(",5],)"
                               R"("packs/d":[")" +
                               sha +
                               R"(","12x"],)"
                               R"("packs/e.bin":[")" +
                               sha + R"(","5","extra",{}]}})";
  auto section = sectionServing(*server, "m.json", manifest);
  warden->follow(&*section);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(warden->sync().needFiles(), 1);
  EXPECT_EQ(warden->sync().have().size(), 1u);
  EXPECT_EQ(warden->sync().have().at("packs/e.bin"), sha);
  EXPECT_EQ(platform::readFile(dataFile("packs/e.bin")), e);
  EXPECT_FALSE(warden->codexFingerprint());  // "codex" was not a string
  EXPECT_FALSE(platform::fileExists(dataDir() + "/../e.bin"));
}

TEST_F(WardenWorld, DataFilesThatResetOrRunLongFailAloneAndPlaceNothing) {
  startWorld();
  world::Fault reset;
  reset.reset = true;
  server->setFault("/kavro-data/packs/mid.bin", reset);
  // The server's copy grew after the manifest was made: a 200 answer with more bytes than listed.
  platform::writeAtomically(server->folder() + "/data/tex/a b.png", dataFiles["tex/a b.png"] + "tail");
  makeWarden();
  // The release check still answers Ok, because its verdict doesn't depend on how the data files
  // fare.
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  // This counts files, not attempts: mid.bin is reset, and the png arrives as 704 bytes where 700
  // are listed.
  EXPECT_EQ(warden->sync().failed(), 2);
  EXPECT_FALSE(platform::fileExists(dataFile("packs/mid.bin")));
  EXPECT_FALSE(platform::fileExists(dataFile("tex/a b.png")));
  EXPECT_EQ(platform::readFile(dataFile("packs/small.json")), dataFiles["packs/small.json"]);
  EXPECT_EQ(platform::readFile(dataFile("soundtrack/theme.wav")), dataFiles["soundtrack/theme.wav"]);
}

TEST_F(WardenWorld, AHugeHaveFileOfTheWrongTypesLoadsAsNothingUsable) {
  platform::createDirectories(dataDir());
  std::string have = "{";
  // Builds {"packs/f0":[1],"packs/f1":[1],...}, with an array where a digest string belongs.
  for (int i = 0; i < 200000; ++i) have += (i ? ",\"" : "\"") + std::string("packs/f") + std::to_string(i) + "\":[1]";
  have += "}";
  platform::writeAtomically(dataDir() + "/.have.json", have);
  // No world is started here, so the URL must be given: with an empty one makeWarden would read it
  // from a null server.
  makeWarden("http://127.0.0.1:9");
  EXPECT_TRUE(warden->sync().have().empty());  // no file exists for any of them
}

TEST_F(WardenWorld, ASyncThatCannotFitFailsCleanlyAndTheHaveMapStillVerifies) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a 4 MiB tmpfs as the data folder needs root";
  dataFiles["packs/huge.bin"] = noise(6 << 20, 9);  // more than the whole folder holds
  startWorld();
  // The folder must exist to be a mount point, and the mount must come before makeWarden so that
  // everything the warden writes lands on the small tmpfs.
  ASSERT_TRUE(platform::createDirectories(dataDir()));
  if (::mount("tmpfs", dataDir().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs on the data folder: " << std::strerror(errno);
  }
  // A destructor unmounts even when an ASSERT returns early. MNT_DETACH lets that succeed while
  // files on the mount are still open.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dataDir()};

  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced(60));
  // At least one, since other files may also fail while the huge one is filling the space.
  EXPECT_GE(warden->sync().failed(), 1);
  EXPECT_FALSE(platform::fileExists(dataFile("packs/huge.bin")));
  EXPECT_FALSE(warden->sync().have().contains("packs/huge.bin"));

  // The have file on disk is the have map, and every entry's file hashes to its digest.
  HaveMap saved = readHaveMap(platform::readFile(dataDir() + "/.have.json").value_or(""));
  EXPECT_EQ(saved, warden->sync().have());
  // Without this, an empty map would pass the loop below without checking a single file.
  EXPECT_FALSE(saved.empty());
  for (const auto& [path, digest] : saved) EXPECT_EQ(util::KavroSHA256File(dataFile(path)), digest) << path;
  // Nothing else is left: no partial file under any name, nothing staged.
  for (const auto& entry : fs::recursive_directory_iterator(dataDir())) {
    if (!entry.is_regular_file()) continue;
    std::string path = fs::relative(entry.path(), dataDir()).string();
    // These two are the warden's own records, which the have map doesn't list.
    if (path == ".have.json" || path == "manifest.json") continue;
    EXPECT_TRUE(saved.contains(path)) << path << " is left behind";
  }
  // Ends the warden while its folder is still mounted: unmount is destroyed at the end of this
  // body, before TearDown would reset the warden.
  warden.reset();
}

}  // namespace warden
