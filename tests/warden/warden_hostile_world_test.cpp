// The warden against a kavro-world that means harm: huge, deep and broken documents, endless
// heads, gzip bombs, resets, stalls, storms and redirects elsewhere. Whatever arrives, the
// warden does not crash, its memory stays bounded, the verified data copy and have map stay as
// they were, and the release check ends with the verdict the player's notice follows from.
#include <gtest/gtest.h>

#include "hostile_fault.h"
#include "peak_memory.h"
#include "platform/files.h"
#include "util/seal.h"
#include "warden_fixture.h"

namespace warden {

using namespace warden_test;

namespace {

constexpr size_t kGigabyte = size_t{1} << 30;

world::Fault stallInBody(double seconds, size_t after) {
  world::Fault fault;
  fault.stallInBody = seconds;
  fault.stallAfterBytes = after;
  return fault;
}

world::Fault resetting() {
  world::Fault fault;
  fault.reset = true;
  return fault;
}

world::Fault shortBy(size_t bytes) {
  world::Fault fault;
  fault.shortBy = bytes;
  return fault;
}

world::Fault storm(int status) {
  world::Fault fault;
  fault.status = status;
  return fault;
}

world::Fault redirectTo(std::string location) {
  world::Fault fault;
  fault.location = std::move(location);
  return fault;
}

// Every data file on disk, by data path, for comparing before and after.
std::map<std::string, std::string> filesOf(const HaveMap& have, const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& [path, sha] : have) files[path] = platform::readFile(dir + "/" + path).value_or("<missing>");
  return files;
}

}  // namespace

class HostileWorld : public WardenWorld {
 protected:
  // A world synced once, so that every hostile answer meets a verified copy it must leave alone.
  void startSynced() {
    startWorld();
    makeWarden();
    ASSERT_EQ(check(), ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    ASSERT_GT(warden->sync().have().size(), dataFiles.size());  // and the codex shards
    have = warden->sync().have();
    files = filesOf(have, dataDir());
    manifest = platform::readFile(dataDir() + "/manifest.json").value_or("");
    ASSERT_FALSE(manifest.empty());
    fingerprint = warden->codexFingerprint();
    ASSERT_TRUE(fingerprint);
  }

  void expectCopyUnchanged(const char* what) {
    EXPECT_EQ(warden->sync().have(), have) << what;
    EXPECT_EQ(filesOf(have, dataDir()), files) << what;
    EXPECT_EQ(platform::readFile(dataDir() + "/manifest.json").value_or(""), manifest) << what;
  }

  HaveMap have;
  std::map<std::string, std::string> files;
  std::string manifest;
  std::optional<std::string> fingerprint;
};

TEST_F(HostileWorld, ReleaseAnswersThatMeanHarm) {
  startSynced();
  const std::string elsewhere = "http://127.0.0.2:9/api/release";  // another host, where nothing answers
  struct Case {
    const char* what;
    world::Fault fault;
    ReleaseStatus status;
    std::vector<std::string> stops;  // what the player is told: nothing, or the seal stop page
  };
  const Case cases[] = {
      {"1 GB JSON, no length", hostile(world::Hostile::HugeJson, kGigabyte, true), ReleaseStatus::Unreachable, {}},
      {"1 GB JSON, announced", hostile(world::Hostile::HugeJson, kGigabyte), ReleaseStatus::Unreachable, {}},
      {"JSON 100,000 deep", hostile(world::Hostile::DeepJson, 100000), ReleaseStatus::Bad, {"stop seal"}},
      {"invalid UTF-8", hostile(world::Hostile::BadUtf8, 0), ReleaseStatus::Bad, {"stop seal"}},
      {"100,000 header lines", hostile(world::Hostile::HeaderFlood, 100000), ReleaseStatus::Unreachable, {}},
      {"gzip bomb", hostile(world::Hostile::GzipBomb, kBomb), ReleaseStatus::Unreachable, {}},
      {"reset", resetting(), ReleaseStatus::Unreachable, {}},
      {"body shorter than its length", shortBy(20), ReleaseStatus::Unreachable, {}},
      {"stall in the body, shorter than the time-out", stallInBody(1, 30), ReleaseStatus::Ok, {}},
      {"503 storm", storm(503), ReleaseStatus::Unreachable, {}},
      {"429 storm", storm(429), ReleaseStatus::Unreachable, {}},
      {"redirect to another host", redirectTo(elsewhere), ReleaseStatus::Unreachable, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->setFault("/api/release", c.fault);
    ui->calls.clear();
    PeakMemory memory;
    EXPECT_EQ(releaseStatusText(check()), releaseStatusText(c.status));
    expectBounded(memory, 1, c.what);
    EXPECT_EQ(ui->matching("stop"), c.stops);
    ASSERT_TRUE(waitUntilSynced());
    expectCopyUnchanged(c.what);
    server->clearFaults();
  }
  // The storms pass, and the same warden is let in again.
  EXPECT_EQ(check(), ReleaseStatus::Ok);
}

TEST_F(HostileWorld, ManifestAnswersThatMeanHarm) {
  startSynced();
  const size_t deep = 100000;
  const std::string deepJson = std::string(deep, '[') + std::string(deep, ']');
  struct Case {
    const char* what;
    world::Fault fault;
    std::string sha;  // what the release says the manifest's digest is
  };
  const std::string other = util::KavroSHA256Hex("another manifest");
  const Case cases[] = {
      {"1 GB JSON, no length", hostile(world::Hostile::HugeJson, kGigabyte, true), other},
      {"1 GB JSON, announced", hostile(world::Hostile::HugeJson, kGigabyte), other},
      {"JSON 100,000 deep, with the digest the release gives", hostile(world::Hostile::DeepJson, deep),
       util::KavroSHA256Hex(deepJson)},
      {"invalid UTF-8", hostile(world::Hostile::BadUtf8, 0), other},
      {"100,000 header lines", hostile(world::Hostile::HeaderFlood, 100000), other},
      {"gzip bomb", hostile(world::Hostile::GzipBomb, kBomb), other},
      {"reset", resetting(), other},
      {"body shorter than its length", shortBy(20), other},
      {"503 storm", storm(503), other},
      {"redirect to another host", redirectTo("http://127.0.0.2:9/kavro-data/manifest.json"), other},
  };
  const std::string url = server->manifestUrl();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->setFault(url, c.fault);
    auto section = util::JsonParseObject(R"({"sha256":")" + c.sha + R"(","url":")" + url + R"("})");
    ASSERT_TRUE(section);
    PeakMemory memory;
    warden->follow(&*section);
    ASSERT_TRUE(waitUntilSynced(60));
    // A body gathered in memory grows by doubling: its last step holds half the cap beside the whole.
    expectBounded(memory, 1.5 * kManifestMaxBytes / double(1 << 20), c.what);
    EXPECT_EQ(warden->codexFingerprint(), fingerprint);
    expectCopyUnchanged(c.what);
    server->clearFaults();
  }
  EXPECT_TRUE(ui->matching("stop").empty());
}

TEST_F(HostileWorld, AGzipBombAsAShardIsNeverPlaced) {
  startWorld();
  const std::string shard = "codex/codex_0_0.json.gz";
  ASSERT_TRUE(platform::fileExists(server->folder() + "/data/" + shard));
  server->setFault("/kavro-data/" + shard, hostile(world::Hostile::GzipBomb, kBomb));
  makeWarden();
  PeakMemory memory;
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced(60));
  expectBounded(memory, 1, "gzip bomb as a shard");
  EXPECT_EQ(warden->sync().failed(), 1);
  EXPECT_FALSE(warden->sync().have().contains(shard));
  EXPECT_FALSE(platform::fileExists(dataFile(shard)));
  EXPECT_FALSE(warden->hasShardFor("0,0"));
  for (const auto& [path, bytes] : dataFiles) EXPECT_EQ(platform::readFile(dataFile(path)).value_or(""), bytes) << path;
}

}  // namespace warden
