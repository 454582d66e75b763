#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "warden/paths.h"
#include "warden/shard_cache.h"
#include "warden_fixture.h"
#include "world/fileio.h"

namespace warden {

using namespace warden_test;
using platform::MainLoop;

namespace {

std::string gzip(const std::string& content) { return world::GzipCompress(content); }

// Writes the shard holding chunk "x,0" with one block whose value is `value`.
void writeShard(const std::string& dataDir, int x, const std::string& value) {
  std::string key = std::to_string(x) + ",0";
  std::string path = dataDir + "/" + *shardFor(key);
  platform::createDirectories(platform::directoryOf(path));
  platform::writeAtomically(path, gzip("{\"" + key + "\":{\"blocks\":{\"0,0,0\":\"" + value + "\"}}}"));
}

std::string blockOf(KavroWarden& warden, int x) {
  auto blocks = warden.codexBlocksFor(std::to_string(x) + ",0");
  if (!blocks) return "none";
  return std::string(util::JsonString(*blocks->value, "0,0,0").value_or("?"));
}

}  // namespace

class Shards : public WardenWorld {
 protected:
  void SetUp() override { makeWarden("http://127.0.0.1:9"); }
};

TEST_F(Shards, TheCacheKeepsTheThirtyTwoMostRecentlyUsed) {
  for (int i = 0; i < 33; ++i) writeShard(dataDir(), i * 32, "v1");
  for (int i = 0; i < 33; ++i) EXPECT_EQ(blockOf(*warden, i * 32), "v1");
  EXPECT_EQ(warden->shards().size(), 32u);
  // Rewrite every shard on disk: a cached one still answers from memory, an evicted one is read anew.
  for (int i = 0; i < 33; ++i) writeShard(dataDir(), i * 32, "v2");
  EXPECT_EQ(blockOf(*warden, 1 * 32), "v1");  // cached; now the most recently used
  EXPECT_EQ(blockOf(*warden, 0), "v2");       // the first read was evicted; reading it evicts 2
  EXPECT_EQ(blockOf(*warden, 1 * 32), "v1");
  EXPECT_EQ(blockOf(*warden, 2 * 32), "v2");
  EXPECT_EQ(warden->shards().size(), 32u);
  warden->shards().forget(*shardFor("32,0"));
  EXPECT_EQ(blockOf(*warden, 1 * 32), "v2");
}

TEST_F(Shards, UnreadableShardsAnswerNothingUntilForgotten) {
  const std::string shard = dataDir() + "/" + *shardFor("0,0");
  platform::createDirectories(platform::directoryOf(shard));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not gzip", "{\"0,0\":{\"blocks\":{\"0,0,0\":\"x\"}}}"},
      {"truncated", gzip("{\"0,0\":{\"blocks\":{\"0,0,0\":\"x\"}}}").substr(0, 20)},
      {"not JSON", gzip("{\"0,0\":")},
      {"not an object", gzip("[1,2,3]")},
      {"empty", gzip("")},
      {"entry not an object", gzip("{\"0,0\":[1]}")},
      {"blocks not an object", gzip("{\"0,0\":{\"blocks\":\"stone\"}}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::writeAtomically(shard, c.bytes);
    warden->shards().forget(*shardFor("0,0"));
    EXPECT_EQ(blockOf(*warden, 0), "none");
  }
  // A missing shard is cached as empty: the file arriving later is seen only after forget.
  platform::removeFile(shard);
  warden->shards().forget(*shardFor("0,0"));
  EXPECT_EQ(blockOf(*warden, 0), "none");
  writeShard(dataDir(), 0, "late");
  EXPECT_EQ(blockOf(*warden, 0), "none");
  warden->shards().forget(*shardFor("0,0"));
  EXPECT_EQ(blockOf(*warden, 0), "late");
  // Lent blocks stay readable after their shard leaves the cache and is read anew.
  auto lent = warden->codexBlocksFor("0,0");
  ASSERT_TRUE(lent);
  warden->shards().forget(*shardFor("0,0"));
  writeShard(dataDir(), 0, "later");
  EXPECT_EQ(blockOf(*warden, 0), "later");
  EXPECT_EQ(util::JsonString(*lent->value, "0,0,0"), "late");
  EXPECT_FALSE(warden->codexBlocksFor("not a key"));
  EXPECT_FALSE(warden->codexBlocksFor("1,0"));  // in the shard, but not a chunk it holds
}

TEST_F(Shards, ConcurrentReadersAgree) {
  for (int i = 0; i < 40; ++i) writeShard(dataDir(), i * 32, "b" + std::to_string(i));
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int n = 0; n < 400; ++n) {
        int i = (n * 7 + t * 13) % 40;
        if (blockOf(*warden, i * 32) != "b" + std::to_string(i)) ++wrong;
      }
    });
  }
  for (int n = 0; n < 200; ++n) warden->shards().forget(*shardFor(std::to_string((n % 40) * 32) + ",0"));
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(warden->shards().size(), 32u);
}

TEST_F(WardenWorld, HeldShardsNeedAFingerprintAndAHaveEntryOfTheCurrentManifest) {
  startWorld();
  makeWarden();
  EXPECT_FALSE(warden->hasShardFor("0,0"));
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  ASSERT_TRUE(warden->codexFingerprint());
  EXPECT_TRUE(warden->hasShardFor("0,0"));
  EXPECT_TRUE(warden->hasShardFor("31,-0"));
  EXPECT_TRUE(warden->hasShardFor("40,3"));
  EXPECT_FALSE(warden->hasShardFor("-1,0"));  // no shard for it in this world
  EXPECT_FALSE(warden->hasShardFor("0,0,0"));
  auto blocks = warden->codexBlocksFor("0,0");
  ASSERT_TRUE(blocks);
  EXPECT_EQ(util::JsonString(*blocks->value, "1,1,1"), "stone");
  // At start, a held shard counts only while its have entry equals the saved manifest's entry.
  const std::string shard = *shardFor("0,0");
  const std::string held = warden->sync().have().at(shard).value_or("");
  for (const auto& [digest, counts] : {std::pair{held, true}, {std::string(64, 'b'), false}}) {
    SCOPED_TRACE(digest);
    platform::writeAtomically(dataDir() + "/manifest.json", R"({"kind":"kavro-data","codex":"fp-1","files":{")" +
                                                                shard + R"(":[")" + digest + R"(",1]}})");
    makeWarden();
    EXPECT_EQ(warden->hasShardFor("0,0"), counts);
    EXPECT_FALSE(warden->hasShardFor("40,3"));  // not in that manifest
  }
  // Without a fingerprint the shards are not used, even when held.
  platform::writeAtomically(dataDir() + "/manifest.json", R"({"kind":"kavro-data","codex":""})");
  makeWarden();
  EXPECT_TRUE(warden->sync().have().contains("codex/codex_0_0.json.gz"));
  EXPECT_FALSE(warden->hasShardFor("0,0"));
}

TEST_F(WardenWorld, AChangedWorldCodexAsksForAReleaseAtMostEveryTwoMinutes) {
  platform::VirtualClock clock(platform::clockNow());
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  const int before = releaseRequests();
  auto same = util::JsonParse("\"" + server->codexFingerprint() + "\"");
  auto other = util::JsonParse("\"a-newer-codex\"");
  auto number = util::JsonParse("7");
  warden->worldCodexIs(*same);
  warden->worldCodexIs(*number);
  EXPECT_FALSE(warden->releaseCheck().checking());
  warden->worldCodexIs(*other);
  EXPECT_TRUE(warden->releaseCheck().checking());
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  clock.advance(119);
  warden->worldCodexIs(*other);
  EXPECT_FALSE(warden->releaseCheck().checking());
  clock.advance(1);
  warden->worldCodexIs(*other);
  EXPECT_TRUE(warden->releaseCheck().checking());
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  EXPECT_EQ(releaseRequests(), before + 2);
}

TEST_F(WardenWorld, TheCodexRecheckKeepsItsTwoMinutesWhenTheWallClockStepsBack) {
  platform::VirtualClock clock(platform::clockNow());
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  const int before = releaseRequests();
  auto other = util::JsonParse("\"a-newer-codex\"");
  warden->worldCodexIs(*other);
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  clock.stepWall(-3600);
  clock.advance(120);
  warden->worldCodexIs(*other);
  EXPECT_TRUE(warden->releaseCheck().checking());
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  EXPECT_EQ(releaseRequests(), before + 2);
}

// A shard is read on a handler worker while the main loop places its new file and forgets the
// path: the reader answers from its own parse, but that parse is not kept over the new file.
TEST(ShardCache, AParseReadBeforeItsPathWasForgottenIsNotKept) {
  struct Case {
    const char* name;
    std::string forgotten;  // the path forgotten while the read is under way
    const char* after;      // what the next read answers
  };
  const Case cases[] = {
      {"its own path", *shardFor("0,0"), "new"},
      {"another path", *shardFor("32,0"), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeShard(dir.path(), 0, "old");
    std::promise<void> read, placed;
    auto placedFuture = placed.get_future().share();
    std::atomic<bool> first{true};
    ShardCache cache(dir.path(), [&](const std::string&) {
      if (!first.exchange(false)) return;
      read.set_value();
      placedFuture.wait();
    });
    std::string during;
    std::thread reader([&] {
      auto blocks = cache.blocksFor("0,0");
      during = blocks ? std::string(util::JsonString(*blocks->value, "0,0,0").value_or("?")) : "none";
    });
    read.get_future().wait();
    writeShard(dir.path(), 0, "new");
    cache.forget(c.forgotten);
    placed.set_value();
    reader.join();
    EXPECT_EQ(during, "old");
    auto blocks = cache.blocksFor("0,0");
    ASSERT_TRUE(blocks);
    EXPECT_EQ(util::JsonString(*blocks->value, "0,0,0"), std::string_view(c.after));
  }
}

}  // namespace warden
