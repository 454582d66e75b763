/*
 * Looks up a chunk's codex blocks in gzipped JSON shard files, keeping recently used shards parsed
 * in memory. shards_ holds the documents and shardOrder_ their paths from least to most recently
 * used; both change under shardLock_.
 */
#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "util/gunzip.h"
#include "warden/paths.h"
#include "warden/warden.h"

namespace {

constexpr size_t kCachedShards = 32;

// Reads, inflates and parses one shard; anything unreadable is an empty object.
std::shared_ptr<const JsonDocument> readShard(const std::string& file) {
  std::optional<JsonDocument> parsed;
  if (auto bytes = platform::readFile(file)) {
    auto inflated = KavroGunzip(*bytes);
    if (inflated && !inflated->empty()) parsed = JsonParseObject(*inflated);
  }
  auto shard = std::make_shared<JsonDocument>();
  if (parsed) {
    shard->Swap(*parsed);
  } else {
    shard->SetObject();
  }
  return shard;
}

void moveToBack(std::deque<std::string>& order, const std::string& path) {
  auto it = std::find(order.begin(), order.end(), path);
  if (it != order.end()) order.erase(it);
  order.push_back(path);
}

}  // namespace

bool KavroWarden::hasShardFor(const std::string& chunkKey) const {
  auto path = shardFor(chunkKey);
  return path && codexFingerprint_ && !codexFingerprint_->empty() && have_.contains(*path);
}

// Returns a deep copy with its own allocator, so the result stays valid after the shard is evicted
// or forgotten.
std::optional<JsonDocument> KavroWarden::codexBlocksFor(const std::string& chunkKey) {
  auto path = shardFor(chunkKey);
  if (!path) return std::nullopt;
  JsonMap shard;
  {
    std::lock_guard lock(shardLock_);
    auto it = shards_.find(*path);
    if (it != shards_.end()) {
      shard = it->second;
      moveToBack(shardOrder_, *path);
    }
  }
  if (!shard) {
    // Read outside the lock, so a slow load does not hold up other lookups. Two threads may load
    // the same shard; the later one replaces the entry, and moveToBack keeps the path listed once.
    // An unreadable file is cached too, as an empty object.
    shard = readShard(platform::joinPath(dir_, *path));
    std::lock_guard lock(shardLock_);
    shards_[*path] = shard;
    moveToBack(shardOrder_, *path);
    // The path just used is at the back, so a 33rd shard pushes out the oldest one, not itself.
    while (shardOrder_.size() > kCachedShards) {
      shards_.erase(shardOrder_.front());
      shardOrder_.pop_front();
    }
  }
  const JsonValue* entry = JsonObject(*shard, chunkKey);
  const JsonValue* blocks = entry ? JsonObject(*entry, "blocks") : nullptr;
  if (!blocks) return std::nullopt;
  JsonDocument copy;
  copy.CopyFrom(*blocks, copy.GetAllocator());
  return copy;
}

void KavroWarden::forget(const std::string& dataPath) {
  std::lock_guard lock(shardLock_);
  shards_.erase(dataPath);
  auto it = std::find(shardOrder_.begin(), shardOrder_.end(), dataPath);
  if (it != shardOrder_.end()) shardOrder_.erase(it);
}

size_t KavroWarden::cachedShards() {
  std::lock_guard lock(shardLock_);
  return shards_.size();
}

void KavroWarden::worldCodexIs(const JsonValue& value) {
  auto fingerprint = JsonStringOf(value);
  if (!fingerprint) return;
  if (codexFingerprint_ && *codexFingerprint_ == *fingerprint) return;
  double now = platform::clockNow();
  // After an ask at 1000, one at 1119 is dropped and one at 1120 goes through.
  if (now - lastCodexAsk_ < 120) return;
  lastCodexAsk_ = now;
  check();
}
