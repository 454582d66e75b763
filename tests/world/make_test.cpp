/*
 * Runs makeWorld on small sources in temporary folders and looks at what it leaves on disk. A good
 * source becomes a world folder with a manifest, a release and data files; a bad one must give a
 * reason and leave nothing new beside the source. Other tests make a world again after changing
 * the source, to see what is replaced and which digests change. The last one makes the demo world,
 * serves it and checks its pages, files and edits over HTTP.
 */
#include <functional>

#include "util/gunzip.h"
#include "world_fixture.h"

namespace world_test {
namespace {

// Returns the reason for a failure and nothing on success, so ASSERT_FALSE(Make(...)) means that
// the world was made.
std::optional<std::string> Make(const std::string& source, const std::string& out, int64_t extraMegabytes = 0,
                                const std::string& key = "") {
  world::MakeOptions options;
  options.source = source;
  options.out = out;
  options.extraPackMegabytes = extraMegabytes;
  options.keyPath = key;
  return world::makeWorld(options);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The order of directory_iterator is unspecified, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

util::JsonDocument Manifest(const std::string& world) {
  // value() throws if the manifest is missing or not an object, which fails the test at once.
  return util::JsonParseObject(ReadFile(world + "/data/manifest.json")).value();
}

TEST(WorldMake, BadSourcesFailWithAReasonAndLeaveNothing) {
  struct Case {
    const char* name;
    // Damages one thing in a good source, so the error can come only from that.
    std::function<void(const fs::path& source)> spoil;
    const char* reason;
    std::string key = "";
  };
  // "[1]" and "[]" are valid JSON but not objects, and are refused as well. The last row leaves
  // the source whole and passes a public key where a private one is needed.
  const Case cases[] = {
      {"no world.json", [](const fs::path& s) { fs::remove(s / "world.json"); }, "world.json"},
      {"world.json not an object", [](const fs::path& s) { WriteFile(s / "world.json", "[1]"); }, "world.json"},
      {"sealed page missing", [](const fs::path& s) { WriteFile(s / "world.json", R"({"sealed":["/gone"]})"); },
       "/gone"},
      {"chunk key not x,z", [](const fs::path& s) { WriteFile(s / "codex.json", R"({"a,b":{"blocks":{}}})"); }, "a,b"},
      {"asset escapes",
       [](const fs::path& s) { WriteFile(s / "world.json", R"({"assets":[{"path":"../x.png","png":{}}]})"); }, "path"},
      {"shell archive missing", [](const fs::path& s) { fs::remove(s / "download" / "kavro-mac.zip"); },
       "kavro-mac.zip"},
      {"news not JSON", [](const fs::path& s) { WriteFile(s / "news.json", "{"); }, "news.json"},
      {"edits not JSON", [](const fs::path& s) { WriteFile(s / "edits.json", "[]"); }, "edits.json"},
      {"key not a key", [](const fs::path&) {}, "not an Ed25519 private key", world::devPublicKeyPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteSource(dir.file("source"));
    c.spoil(dir.file("source"));
    auto error = Make(dir.file("source"), dir.file("world"), 0, c.key);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
    // Looks at the whole parent folder, so a half-made world under another name would be noticed
    // too.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"source"});
  }
}

TEST(WorldMake, ReplacesAnEarlierWorldButNoOtherFolder) {
  TempDir dir;
  WriteSource(dir.file("source"));
  // A folder with someone's own file in it and no world must be refused as output and left
  // untouched.
  WriteFile(dir.file("mine/notes.txt"), "keep me");
  auto error = Make(dir.file("source"), dir.file("mine"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("not a world"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.file("mine/notes.txt")), "keep me");

  ASSERT_FALSE(Make(dir.file("source"), dir.file("world")));
  // A file that no make would write: if it survived, the new world would have been merged into the
  // old one instead of replacing it.
  WriteFile(dir.file("world/stale.txt"), "from before");
  WriteFile(dir.file("source/world.json"), R"({"v": 9})");
  ASSERT_FALSE(Make(dir.file("source"), dir.file("world")));
  EXPECT_FALSE(fs::exists(dir.file("world/stale.txt")));
  EXPECT_EQ(util::JsonInt64(util::JsonParseObject(ReadFile(dir.file("world/release.json"))).value(), "v"), 9);
  // No temporary folder may remain beside the finished world.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"mine", "source", "world"}));
}

TEST(WorldMake, CodexFingerprintFollowsTheShardsOnly) {
  TempDir dir;
  const std::string source = dir.file("source");
  WriteSource(source);
  auto fingerprintAfterMaking = [&](const char* name) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_FALSE(Make(source, dir.file(name)));
    return std::string(util::JsonString(Manifest(dir.file(name)), "codex").value_or(""));
  };
  std::string first = fingerprintAfterMaking("a");
  // The same source in another output folder gives the same fingerprint, so it depends on neither
  // folder nor time.
  EXPECT_EQ(first, fingerprintAfterMaking("again"));

  WriteFile(fs::path(source) / "data" / "packs" / "index.json", R"({"packs":[]})");
  EXPECT_EQ(fingerprintAfterMaking("pack-changed"), first);
  // The release does change with the pack, which shows that the edit reached the new world
  // although the fingerprint stayed the same.
  EXPECT_NE(ReadFile(dir.file("pack-changed/release.json")), ReadFile(dir.file("a/release.json")));

  WriteFile(fs::path(source) / "codex.json", R"({"0,0":{"blocks":{"1,1,1":"gold"}}})");
  std::string changed = fingerprintAfterMaking("codex-changed");
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed.size(), 64u);

  fs::remove(fs::path(source) / "codex.json");
  EXPECT_FALSE(Make(source, dir.file("no-codex")));
  // Without a codex the member is left out altogether.
  EXPECT_FALSE(util::JsonMember(Manifest(dir.file("no-codex")), "codex"));
}

TEST(WorldMake, ExtraPacksAddTheAskedMegabytes) {
  TempDir dir;
  WriteSource(dir.file("source"));
  ASSERT_FALSE(Make(dir.file("source"), dir.file("world"), 23));
  util::JsonDocument manifest = Manifest(dir.file("world"));
  const util::JsonValue* files = util::JsonObject(manifest, "files");
  ASSERT_TRUE(files);
  uint64_t total = 0;
  int count = 0;
  for (const auto& entry : files->GetObject()) {
    std::string path = entry.name.GetString();
    // rfind from position 0 matches only at the start, so this skips all files but the extra
    // packs.
    if (path.rfind("packs/extra/", 0) != 0) continue;
    ++count;
    total += entry.value[1].GetUint64();
    // The size in the manifest must also be the size on disk.
    EXPECT_EQ(fs::file_size(dir.file("world/data/" + path)), entry.value[1].GetUint64());
  }
  // A megabyte is 1,000,000 bytes here, and 23 of them are spread over three files.
  EXPECT_EQ(total, 23'000'000u);
  EXPECT_EQ(count, 3);
}

TEST(WorldMake, GeneratedTerrainFillsEveryChunkOfTheArea) {
  TempDir dir;
  // Both corners belong to the area, so -1 to 0 in each direction makes 2 by 2 chunks, each 4 by 4
  // columns wide.
  WriteFile(dir.file("source/world.json"), R"({"codex":{"seed":3,"from":[-1,-1],"to":[0,0],"size":4}})");
  ASSERT_FALSE(Make(dir.file("source"), dir.file("world")));
  // The four chunks meet at the origin, so each lies in a different shard. Chunk -1 belongs to
  // shard -1, not 0.
  const char* shards[][2] = {{"codex_-1_-1.json.gz", "-1,-1"},
                             {"codex_-1_0.json.gz", "-1,0"},
                             {"codex_0_-1.json.gz", "0,-1"},
                             {"codex_0_0.json.gz", "0,0"}};
  for (const auto& [file, key] : shards) {
    SCOPED_TRACE(file);
    auto shard = util::JsonParseObject(
        util::KavroGunzip(ReadFile(dir.file(std::string("world/data/codex/") + file))).value_or(""));
    ASSERT_TRUE(shard);
    const util::JsonValue* chunk = util::JsonObject(*shard, key);
    ASSERT_TRUE(chunk);
    const util::JsonValue* blocks = util::JsonObject(*chunk, "blocks");
    ASSERT_TRUE(blocks);
    // Three blocks under every one of the 4 x 4 columns, more where there is water or a tree.
    EXPECT_GE(blocks->MemberCount(), 48u);
  }
}

TEST(WorldMake, DemoWorldServesItsPagesAndChunks) {
  TempDir dir;
  ASSERT_FALSE(Make(world::demoSourcePath(), dir.file("demo")));
  world::World demo(dir.file("demo"));
  // Port 0 lets the system choose a free one; the client then asks the world which it got.
  ASSERT_GT(demo.start(0), 0) << demo.error();
  httplib::Client c("127.0.0.1", demo.port());

  auto root = c.Get("/");
  ASSERT_TRUE(root && root->status == 200);
  EXPECT_NE(root->body.find("Quilm"), std::string::npos);
  EXPECT_NE(root->body.find("href=\"/play\""), std::string::npos);

  auto release = util::JsonParseObject(ReadFile(dir.file("demo/release.json")));
  ASSERT_TRUE(release);
  auto play = c.Get("/play");
  ASSERT_TRUE(play && play->status == 200);
  // The release holds the digest of each page, which must fit the bytes really served.
  EXPECT_EQ(util::JsonString(*util::JsonObject(*release, "pages"), "/play"), util::KavroSHA256Hex(play->body));

  // Every texture and sound the play page loads is a data file of the world.
  util::JsonDocument manifest = Manifest(dir.file("demo"));
  const util::JsonValue* files = util::JsonObject(manifest, "files");
  ASSERT_TRUE(files);
  for (const char* kind : {"grass", "dirt", "stone", "sand", "water", "wood", "leaves", "brick", "glass"}) {
    EXPECT_TRUE(util::JsonMember(*files, std::string("tex/") + kind + ".png")) << kind;
  }
  EXPECT_TRUE(util::JsonMember(*files, "soundtrack/theme.wav"));
  EXPECT_NE(play->body.find("/soundtrack/theme.wav"), std::string::npos);

  // Asks for chunks on both sides of zero; the answer must have one entry for each of the three.
  auto vox = c.Post("/api/vox", R"({"op":"chunks","chunks":["0,0","-4,-4","3,3"]})", "application/json");
  ASSERT_TRUE(vox && vox->status == 200);
  auto answer = util::JsonParseObject(vox->body);
  ASSERT_TRUE(answer);
  const util::JsonValue* edits = util::JsonObject(*answer, "edits");
  ASSERT_TRUE(edits);
  EXPECT_EQ(edits->MemberCount(), 3u);
  EXPECT_EQ(util::JsonString(*util::JsonObject(*edits, "0,0"), "4,17,4"), "brick");  // the tower's top corner
  demo.stop();
}

}  // namespace
}  // namespace world_test
