#pragma once
// KavroWarden decides whether the server is genuine and current (the signed release), and keeps
// the verified local copy of the game's data: the manifest it follows, the have map of verified
// files, the codex shard cache and the download pump. Everything runs on the main thread except
// the shard cache (under shardLock) and the work handed to the session's serial worker.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/defaults.h"
#include "platform/http/session.h"
#include "platform/mainloop.h"
#include "util/json.h"
#include "warden/release_verdict.h"
#include "warden/ui.h"

struct FileEntry {
  std::string sha;
  int64_t size = 0;
};

class KavroWarden {
 public:
  using Completion = std::function<void(ReleaseStatus status)>;
  using JsonMap = std::shared_ptr<const JsonDocument>;

  // Creates dataDir (with parents) and loads the have map and the codex fingerprint from it.
  // net (not null) is the session every fetch of the warden goes through.
  KavroWarden(std::string server, std::string dataDir, std::optional<std::string> publicKey,
              std::weak_ptr<KavroUI> ui, std::unique_ptr<platform::HttpSession> net,
              platform::Defaults& defaults = platform::Defaults::standard());
  ~KavroWarden();
  KavroWarden(const KavroWarden&) = delete;
  KavroWarden& operator=(const KavroWarden&) = delete;

  // Release check: starts one, or joins the one under way. The completion gets the check's status
  // once, on the main loop, after the UI calls and after follow() started.
  void check(Completion completion = nullptr);
  std::optional<std::string> sealedHashFor(const std::string& pagePath) const;
  JsonMap note() const { return note_; }
  JsonMap shell() const { return shell_; }
  std::string at(const std::string& path) const;
  platform::HttpRequest get(const std::string& path, double timeout) const;

  // Data manifest and file map.
  void follow(const JsonValue* dataSection);
  std::optional<std::string> fileFor(const std::string& requestPath) const;
  void saveHave();

  // Codex shards. codexBlocksFor may be called from any thread.
  bool hasShardFor(const std::string& chunkKey) const;
  std::optional<JsonDocument> codexBlocksFor(const std::string& chunkKey);
  void forget(const std::string& dataPath);
  void worldCodexIs(const JsonValue& value);
  const std::optional<std::string>& codexFingerprint() const { return codexFingerprint_; }

  // Download pump.
  void start(const JsonValue& files, const std::string& sha);
  void pump();
  void later(double delay);
  void progress();
  int64_t dataNeedBytes() const { return needBytes_; }
  int64_t dataDoneBytes() const { return doneBytes_; }

  // Read-only views for the shell and tests.
  const std::string& dir() const { return dir_; }
  const std::string& vKey() const { return vKey_; }
  bool checking() const { return checking_; }
  bool syncing() const { return syncing_; }
  const std::map<std::string, std::optional<std::string>>& have() const { return have_; }
  const std::optional<std::string>& manifestSha() const { return manifestSha_; }
  int64_t running() const { return running_; }
  int64_t failed() const { return failed_; }
  int64_t doneFiles() const { return doneFiles_; }
  int64_t needFiles() const { return needFiles_; }
  int64_t slowed() const { return slowed_; }
  size_t queued() const { return queue_.size(); }
  size_t cachedShards();

 private:
  void took(const ReleaseVerdict& result, double t0, double t1);
  void applyVersionGates();
  void applyClock(double serverTime, double t0, double t1);
  void tookManifest(const std::shared_ptr<JsonDocument>& manifest, const std::string& body, const std::string& sha);
  void loadAtStart();
  void fileDone(bool ok, bool busy, const std::string& sha, const std::string& path, int64_t size);
  std::shared_ptr<KavroUI> ui() const { return ui_.lock(); }

  std::string server_;
  std::string dir_;
  std::string key_;
  platform::Defaults& defaults_;
  std::weak_ptr<KavroUI> ui_;
  std::string vKey_;

  JsonMap note_;
  JsonMap shell_;
  std::unique_ptr<platform::HttpSession> net_;
  std::vector<Completion> waiters_;
  bool checking_ = false;
  std::optional<platform::TimerId> timer_;

  std::map<std::string, std::optional<std::string>> have_;
  std::optional<std::map<std::string, FileEntry>> files_;
  std::optional<std::string> manifestSha_;
  std::deque<std::string> queue_;
  int64_t running_ = 0;
  int64_t failed_ = 0;
  int64_t doneBytes_ = 0;
  int64_t needBytes_ = 0;
  bool syncing_ = false;
  bool haveDirty_ = false;

  std::mutex shardLock_;
  std::unordered_map<std::string, JsonMap> shards_;
  std::deque<std::string> shardOrder_;

  double lastNote_ = 0;
  double lastSave_ = 0;
  double lastCodexAsk_ = 0;
  double pausedUntil_ = 0;
  std::optional<std::string> codexFingerprint_;
  std::deque<double> starts_;
  bool pumpScheduled_ = false;
  int64_t slowed_ = 0;
  int64_t doneFiles_ = 0;
  int64_t needFiles_ = 0;

  // Work handed to the main loop or a timer holds a weak reference and runs only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
