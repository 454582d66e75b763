#pragma once
// The codex shard cache: the 32 most recently used codex shards of the data folder, parsed. The
// handler's workers read through it while the main loop drops paths whose files changed, so its
// map and use order are touched only under its one lock (shardLock); files are read outside it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/json.h"

namespace warden {

class ShardCache {
 public:
  // afterRead, when given, runs on the reading thread between a shard's read and its keeping:
  // a seam for tests that place a new file at that moment.
  explicit ShardCache(std::string dataDir, std::function<void(const std::string& path)> afterRead = nullptr);

  // The "blocks" object of a chunk in its shard, lent with the shard, or none. Any thread; an
  // unreadable shard is cached as empty until its path is forgotten.
  std::optional<util::SharedJsonValue> blocksFor(const std::string& chunkKey);
  // Drops the cached parse of a data path, so the next read sees the file now on disk. Any thread.
  void forget(const std::string& dataPath);
  // Shards cached now.
  size_t size() const;

 private:
  // The cached parse of a shard path, made the most recently used; none when not cached. Sets
  // generation to the path's generation, for keep.
  util::SharedJson cached(const std::string& path, uint64_t& generation);
  // Caches a parse as the most recently used, dropping the least recently used beyond 32, unless
  // the path was forgotten since its read began (its generation moved on).
  void keep(const std::string& path, util::SharedJson shard, uint64_t generation);

  const std::string dir_;  // fixed at creation: with afterRead_, the only fields read outside the lock
  const std::function<void(const std::string& path)> afterRead_;
  mutable std::mutex shardLock_;
  std::unordered_map<std::string, util::SharedJson> shards_;
  std::deque<std::string> shardOrder_;                     // least recently used first
  std::unordered_map<std::string, uint64_t> generations_;  // shard path -> times forgotten
};

}  // namespace warden
