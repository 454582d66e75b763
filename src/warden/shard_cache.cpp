#include "warden/shard_cache.h"

#include <algorithm>

#include "platform/files.h"
#include "util/gunzip.h"
#include "warden/paths.h"

namespace warden {

namespace {

constexpr size_t kCachedShards = 32;

// Reads, inflates and parses one shard; anything unreadable is an empty object.
util::SharedJson readShard(const std::string& file) {
  std::optional<util::JsonDocument> parsed;
  if (auto bytes = platform::readFile(file)) {
    auto inflated = util::KavroGunzip(*bytes);
    if (inflated && !inflated->empty()) parsed = util::JsonParseObject(*inflated);
  }
  auto shard = std::make_shared<util::JsonDocument>();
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

ShardCache::ShardCache(std::string dataDir, std::function<void(const std::string& path)> afterRead)
    : dir_(std::move(dataDir)), afterRead_(std::move(afterRead)) {}

std::optional<util::SharedJsonValue> ShardCache::blocksFor(const std::string& chunkKey) {
  auto path = shardFor(chunkKey);
  if (!path) return std::nullopt;
  uint64_t generation = 0;
  util::SharedJson shard = cached(*path, generation);
  if (!shard) {
    shard = readShard(platform::joinPath(dir_, *path));
    if (afterRead_) afterRead_(*path);
    keep(*path, shard, generation);
  }
  const util::JsonValue* entry = util::JsonObject(*shard, chunkKey);
  const util::JsonValue* blocks = entry ? util::JsonObject(*entry, "blocks") : nullptr;
  if (!blocks) return std::nullopt;
  return util::SharedJsonValue{std::move(shard), blocks};
}

util::SharedJson ShardCache::cached(const std::string& path, uint64_t& generation) {
  std::lock_guard lock(shardLock_);
  auto known = generations_.find(path);
  generation = known == generations_.end() ? 0 : known->second;
  auto it = shards_.find(path);
  if (it == shards_.end()) return nullptr;
  moveToBack(shardOrder_, path);
  return it->second;
}

void ShardCache::keep(const std::string& path, util::SharedJson shard, uint64_t generation) {
  std::lock_guard lock(shardLock_);
  // Forgotten while it was read: the file may have been replaced under the reader, so this
  // parse may be of the old one. The reader answers from it; the next read sees the new file.
  auto known = generations_.find(path);
  if ((known == generations_.end() ? 0 : known->second) != generation) return;
  shards_[path] = std::move(shard);
  moveToBack(shardOrder_, path);
  while (shardOrder_.size() > kCachedShards) {
    shards_.erase(shardOrder_.front());
    shardOrder_.pop_front();
  }
}

void ShardCache::forget(const std::string& dataPath) {
  std::lock_guard lock(shardLock_);
  // Only shard paths are ever read here, so only they need a generation: one entry per shard.
  if (dataPath.starts_with("codex/")) ++generations_[dataPath];
  shards_.erase(dataPath);
  auto it = std::find(shardOrder_.begin(), shardOrder_.end(), dataPath);
  if (it != shardOrder_.end()) shardOrder_.erase(it);
}

size_t ShardCache::size() const {
  std::lock_guard lock(shardLock_);
  return shards_.size();
}

}  // namespace warden
