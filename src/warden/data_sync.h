#pragma once
// The data sync: keeps the data folder in line with the data manifest the accepted release names.
// It holds the have map of verified files, fetches and checks the manifest, plans the downloads
// and pumps them within the server's limits, and reports progress as the "data" note. Main loop
// only; the downloads' checks and placement run on the session's worker.
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/lifetime.h"
#include "util/json.h"
#include "warden/data_files.h"
#include "warden/net.h"
#include "warden/shard_cache.h"
#include "warden/ui.h"

namespace warden {

class DataSync {
 public:
  // Creates dataDir (with parents), empties its staging folder but for large downloads' kept bytes,
  // loads the have map and the codex fingerprint from it and removes what a crash left there
  // (leftovers.h).
  DataSync(WardenNet& net, ShardCache& shards, std::string dataDir, KavroUI& ui);
  DataSync(const DataSync&) = delete;
  DataSync& operator=(const DataSync&) = delete;

  // Fetches the manifest a release's data section names and syncs to it, unless a sync is under
  // way or the data already matches it; returns at once.
  void follow(const util::JsonValue* dataSection);
  // The verified local file for a request path, or none.
  std::optional<std::string> fileFor(const std::string& requestPath) const;
  // Whether a verified shard for the chunk is held while a codex is in use.
  bool hasShardFor(const std::string& chunkKey) const;
  // Saves the have map and sends a progress note, each when due; runs after every file.
  void progress();

  // Read-only views.
  const std::optional<std::string>& codexFingerprint() const { return codexFingerprint_; }
  bool syncing() const { return syncing_; }
  const HaveMap& have() const { return have_; }
  const std::optional<std::string>& manifestSha() const { return manifestSha_; }
  int64_t needBytes() const { return needBytes_; }
  int64_t doneBytes() const { return doneBytes_; }
  int64_t needFiles() const { return needFiles_; }
  int64_t doneFiles() const { return doneFiles_; }
  int64_t running() const { return running_; }
  int64_t failed() const { return failed_; }
  int64_t slowed() const { return slowed_; }
  size_t queued() const { return queue_.size(); }

 private:
  void loadAtStart();
  void applyManifest(const std::shared_ptr<util::JsonDocument>& manifest, const std::string& body,
                     const std::string& sha);
  void planDownloads(const util::JsonValue& files, const std::string& sha);
  void removeUnlisted();
  void pump();
  void startDownload(const std::string& path);
  void schedulePump(double delay);
  void fileDone(bool ok, bool busy, const std::string& sha, const std::string& path, int64_t size);
  bool retryLater(const std::string& path, http::HttpFailure failure);
  void finish();
  void saveHave();

  WardenNet& net_;
  ShardCache& shards_;
  const std::string dir_;
  const std::string staging_;  // downloads land here, on the data folder's own file system
  KavroUI& ui_;

  HaveMap have_;
  bool haveDirty_ = false;
  std::optional<std::map<std::string, FileEntry>> files_;
  std::optional<std::string> manifestSha_;
  std::optional<std::string> codexFingerprint_;
  bool syncing_ = false;

  std::deque<std::string> queue_;  // front downloads first
  int64_t running_ = 0;
  std::set<std::string> keptInUse_;  // kept files a running download writes
  int64_t failed_ = 0;
  int64_t doneBytes_ = 0;
  int64_t needBytes_ = 0;
  int64_t doneFiles_ = 0;
  int64_t needFiles_ = 0;
  int64_t slowed_ = 0;
  std::map<std::string, int> cutRetries_;  // this sync's tries again of cut downloads, by path
  int64_t retrying_ = 0;                   // cut downloads waiting for their next try
  // Times on the monotonic clock: a wall clock set back an hour must not hold starts, the busy
  // pause, notes or saves for that hour.
  std::deque<double> starts_;  // the last second's download starts, oldest first
  double pausedUntil_ = 0;
  bool pumpScheduled_ = false;
  double lastNote_ = -std::numeric_limits<double>::infinity();  // never yet
  double lastSave_ = -std::numeric_limits<double>::infinity();

  platform::Lifetime lifetime_;  // last: goes first, before the state its work touches
};

}  // namespace warden
