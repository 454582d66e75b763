#pragma once
// KavroWarden decides whether the server is genuine and current, and keeps the verified local
// copy of the game's data. It is the face the shell and the request handler use over its three
// jobs: the release check, the data sync (manifest, have map, downloads) and the codex shard
// cache. Everything runs on the main loop except codexBlocksFor, which any thread may call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults.h"
#include "util/json.h"
#include "warden/data_sync.h"
#include "warden/net.h"
#include "warden/release_check.h"
#include "warden/release_verdict.h"
#include "warden/shard_cache.h"
#include "warden/ui.h"

namespace warden {

class KavroWarden {
 public:
  using Completion = ReleaseCheck::Completion;

  // Creates dataDir (with parents) and loads the have map and the codex fingerprint from it.
  // ui receives every report and outlives the warden (the UI that made it owns it).
  // net (not null) is the session every fetch of the warden goes through.
  KavroWarden(std::string server, std::string dataDir, std::optional<std::string> publicKey, KavroUI& ui,
              std::unique_ptr<http::HttpSession> net, platform::Defaults& defaults = platform::Defaults::standard());
  KavroWarden(const KavroWarden&) = delete;
  KavroWarden& operator=(const KavroWarden&) = delete;

  // Release check: starts one, or joins the one under way. The completion gets the check's status
  // once, on the main loop, after the UI calls and after follow() started.
  void check(Completion completion = nullptr) { releaseCheck_.check(std::move(completion)); }
  std::optional<std::string> sealedHashFor(const std::string& pagePath) const {
    return releaseCheck_.sealedHashFor(pagePath);
  }
  // The accepted release document, and its "shell" section.
  util::SharedJson release() const { return releaseCheck_.release(); }
  util::SharedJson shell() const { return releaseCheck_.shell(); }

  // Data manifest and file map.
  void follow(const util::JsonValue* dataSection) { sync_.follow(dataSection); }
  std::optional<std::string> fileFor(const std::string& requestPath) const { return sync_.fileFor(requestPath); }
  int64_t dataNeedBytes() const { return sync_.needBytes(); }
  int64_t dataDoneBytes() const { return sync_.doneBytes(); }

  // Codex shards.
  bool hasShardFor(const std::string& chunkKey) const { return sync_.hasShardFor(chunkKey); }
  // Any thread.
  std::optional<util::SharedJsonValue> codexBlocksFor(const std::string& chunkKey) {
    return shards_.blocksFor(chunkKey);
  }
  // The chunk service's codex fingerprint: a different one asks for a release check.
  void worldCodexIs(const util::JsonValue& value);
  const std::optional<std::string>& codexFingerprint() const { return sync_.codexFingerprint(); }

  // The jobs, for tools and tests that watch them.
  const ReleaseCheck& releaseCheck() const { return releaseCheck_; }
  DataSync& sync() { return sync_; }
  const DataSync& sync() const { return sync_; }
  ShardCache& shards() { return shards_; }
  const ShardCache& shards() const { return shards_; }

 private:
  // Destroyed bottom up: each job's pending work goes before the jobs it calls into, and the
  // session last, whose completions reach the jobs only through their lifetimes.
  WardenNet net_;
  ShardCache shards_;
  DataSync sync_;
  ReleaseCheck releaseCheck_;
};

}  // namespace warden
