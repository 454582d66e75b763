#include "warden/data_sync.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "config/platform_words.h"
#include "http/kept_download.h"
#include "http/retry.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "util/seal.h"
#include "warden/leftovers.h"
#include "warden/paths.h"

namespace warden {

namespace {

constexpr int64_t kMostRunning = 6;
constexpr size_t kStartsPerSecond = 30;
constexpr double kBusyPause = 15;

}  // namespace

DataSync::DataSync(WardenNet& net, ShardCache& shards, std::string dataDir, KavroUI& ui)
    : net_(net), shards_(shards), dir_(std::move(dataDir)), staging_(platform::joinPath(dir_, ".staging")), ui_(ui) {
  platform::createDirectories(dir_);
  // Downloads cut short by an earlier run: a large file's kept bytes stay for its next try, which
  // goes on from them; the sync's end drops those of files the manifest no longer lists.
  clearStaging(staging_, isKeptDownloadFile);
  loadAtStart();
}

void DataSync::loadAtStart() {
  have_ = readHaveMap(platform::readFile(platform::joinPath(dir_, ".have.json")).value_or(""));
  auto manifestBytes = platform::readFile(platform::joinPath(dir_, "manifest.json"));
  if (manifestBytes) {
    if (auto manifest = util::JsonParseObject(*manifestBytes)) {
      if (auto codex = util::JsonString(*manifest, "codex")) codexFingerprint_ = std::string(*codex);
      // The saved manifest is the current one until another is accepted.
      if (const util::JsonValue* files = util::JsonObject(*manifest, "files")) files_ = fileMapOf(*files);
    }
  }
  for (auto it = have_.begin(); it != have_.end();) {
    bool keep = SafeRel(it->first) && platform::fileExists(platform::joinPath(dir_, it->first));
    it = keep ? std::next(it) : have_.erase(it);
  }
  removeLeftovers(
      dir_,
      [this](std::string_view path) {
        std::string key(path);
        return have_.contains(key) || (files_ && files_->contains(key));
      },
      [this](std::string_view path) { return files_ && files_->contains(std::string(path)); });
}

void DataSync::follow(const util::JsonValue* data) {
  if (!data || !data->IsObject()) return;
  auto sha = util::JsonString(*data, "sha256");
  auto url = util::JsonString(*data, "url");
  if (!sha || !url) return;
  if (syncing_) return;
  if (manifestSha_ == *sha && queue_.empty() && failed_ == 0) return;
  if (!url->starts_with("/kavro-data/")) return;
  syncing_ = true;
  net_.fetch(std::string(*url), 60, kManifestMaxBytes,
             [this, life = lifetime_.ref(), sha = std::string(*sha)](
                 std::string body, std::optional<http::HttpResponse> response, std::optional<http::HttpError> error) {
               bool accepted = !error && response && response->status == 200 && util::KavroSHA256Hex(body) == sha;
               std::shared_ptr<util::JsonDocument> manifest;
               if (accepted && !body.empty()) {
                 if (auto parsed = util::JsonParse(body))
                   manifest = std::make_shared<util::JsonDocument>(std::move(*parsed));
               }
               life.post([this, manifest, body = std::move(body), sha] { applyManifest(manifest, body, sha); });
             });
}

void DataSync::applyManifest(const std::shared_ptr<util::JsonDocument>& manifest, const std::string& body,
                             const std::string& sha) {
  const util::JsonValue* files = manifest && manifest->IsObject() ? util::JsonObject(*manifest, "files") : nullptr;
  if (!files || util::JsonString(*manifest, "kind") != "kavro-data") {
    syncing_ = false;
    return;
  }
  platform::writeAtomically(platform::joinPath(dir_, "manifest.json"), body);
  auto codex = util::JsonString(*manifest, "codex");
  codexFingerprint_ = codex ? std::optional<std::string>(*codex) : std::nullopt;
  planDownloads(*files, sha);
}

std::optional<std::string> DataSync::fileFor(const std::string& requestPath) const {
  auto path = localDataPathFor(requestPath);
  if (!path || !have_.contains(*path)) return std::nullopt;
  std::string file = platform::joinPath(dir_, *path);
  if (!platform::fileExists(file)) return std::nullopt;
  return file;
}

bool DataSync::hasShardFor(const std::string& chunkKey) const {
  auto path = shardFor(chunkKey);
  if (!path || !codexFingerprint_ || codexFingerprint_->empty() || !files_) return false;
  // A shard whose new copy is still on its way is not held: the fingerprint is already the new one.
  auto held = have_.find(*path);
  auto current = files_->find(*path);
  return held != have_.end() && current != files_->end() && held->second == current->second.sha;
}

void DataSync::planDownloads(const util::JsonValue& files, const std::string& sha) {
  files_ = fileMapOf(files);
  manifestSha_ = sha;
  failed_ = 0;
  cutRetries_.clear();
  removeUnlisted();
  queue_.clear();
  needBytes_ = doneBytes_ = doneFiles_ = 0;
  for (const auto& [path, entry] : *files_) {
    auto held = have_.find(path);
    if (held != have_.end() && held->second == entry.sha) continue;
    queue_.push_back(path);
    needBytes_ += entry.size;
    if (held != have_.end()) shards_.forget(path);  // an outdated shard's parse goes with it
  }
  needFiles_ = static_cast<int64_t>(queue_.size());
  std::stable_sort(queue_.begin(), queue_.end(), [this](const std::string& a, const std::string& b) {
    return files_->at(a).size < files_->at(b).size;
  });
  saveHave();
  pump();
}

// Files the new manifest no longer lists leave the folder, the have map and the shard cache.
void DataSync::removeUnlisted() {
  for (auto it = have_.begin(); it != have_.end();) {
    if (files_->contains(it->first)) {
      ++it;
      continue;
    }
    platform::removeFile(platform::joinPath(dir_, it->first));
    std::string removed = it->first;
    it = have_.erase(it);
    shards_.forget(removed);
  }
}

void DataSync::pump() {
  double now = platform::monotonicNow();
  if (pausedUntil_ > now) {
    schedulePump(pausedUntil_ - now + 0.05);
    return;
  }
  while (running_ < kMostRunning && !queue_.empty()) {
    while (!starts_.empty() && starts_.front() < now - 1.0) starts_.pop_front();
    if (starts_.size() >= kStartsPerSecond) {
      schedulePump(starts_.front() + 1.0 + 0.02 - now);
      return;
    }
    starts_.push_back(now);
    std::string path = queue_.front();
    queue_.pop_front();
    startDownload(path);
  }
  if (running_ != 0 || !queue_.empty() || retrying_ != 0 || !syncing_) return;
  finish();
}

void DataSync::startDownload(const std::string& path) {
  FileEntry entry = files_->at(path);
  ++running_;
  auto kept = keptDownloadName(entry);
  // Two paths with one digest would write one kept file at once: the second starts a file of its own.
  if (kept && !keptInUse_.insert(*kept).second) kept.reset();
  std::string resumePath = kept ? platform::joinPath(staging_, *kept) : std::string();
  // A body longer than the listed size cannot verify: it stops there, whatever its coding unfolds to.
  net_.download(
      downloadPathFor(path), 120, std::max<int64_t>(entry.size, 1), staging_,
      [this, life = lifetime_.ref(), dir = dir_, path, entry, kept](const http::DownloadedFile& file,
                                                                    std::optional<http::HttpResponse> response,
                                                                    std::optional<http::HttpError> error) {
        long status = response ? response->status : 0;
        // A kept file made whole (the rest in a 206, or a 416 finding it complete) is the whole file too.
        bool whole = status == 200 || file.continued;
        bool ok = response && !error && whole && placeVerified(file, dir, path, entry);
        bool busy = status == 429 || status == 503;
        auto failure = error ? std::optional<http::HttpFailure>(error->failure) : std::nullopt;
        // Its room on the data folder's file system is free before the sync goes on.
        if (!ok && !file.path.empty()) platform::removeFile(file.path);
        life.post([this, ok, busy, failure, path, entry, kept] {
          if (kept) keptInUse_.erase(*kept);
          if (!ok && failure && retryLater(path, *failure)) return;
          fileDone(ok, busy, entry.sha, path, entry.size);
        });
      },
      resumePath);
}

// A cut download is tried again in this sync after a growing pause, a few times; it stays under way
// (running) while it waits, so the sync does not end without it.
bool DataSync::retryLater(const std::string& path, http::HttpFailure failure) {
  auto pause = http::retryPause(cutRetries_[path] + 1, failure);
  if (!pause) return false;
  ++cutRetries_[path];
  ++retrying_;
  --running_;
  lifetime_.after(*pause, [this, path] {
    --retrying_;
    if (files_ && files_->contains(path)) queue_.push_front(path);
    pump();
  });
  return true;
}

void DataSync::schedulePump(double delay) {
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  lifetime_.after(std::max(delay, 0.05), [this] {
    pumpScheduled_ = false;
    pump();
  });
}

void DataSync::fileDone(bool ok, bool busy, const std::string& sha, const std::string& path, int64_t size) {
  --running_;
  if (ok) {
    have_[path] = sha;
    doneBytes_ += size;
    ++doneFiles_;
    shards_.forget(path);
    haveDirty_ = true;
  } else if (busy) {
    queue_.push_back(path);
    pausedUntil_ = platform::monotonicNow() + kBusyPause;
    ++slowed_;
  } else {
    ++failed_;
  }
  progress();
  pump();
}

// The end of a sync: the have map saved, and the "data" note either says the world is saved
// (for 8 seconds) or goes at once.
void DataSync::finish() {
  syncing_ = false;
  saveHave();
  // Kept bytes of files this manifest does not list (or no longer needs) would never be taken up.
  std::set<std::string, std::less<>> wanted;
  if (files_) {
    for (const auto& [path, entry] : *files_) {
      if (auto held = have_.find(path); held != have_.end() && held->second == entry.sha) continue;
      if (auto kept = keptDownloadName(entry)) wanted.insert(*kept);
    }
  }
  clearStaging(staging_, [&wanted](std::string_view name) { return wanted.contains(http::keptDownloadOf(name)); });
  if (failed_ == 0 && needBytes_ != 0) {
    ui_.wardenNote("data", "Kavro's world is saved on " + config::words::kThisComputer + ": it loads faster now.");
    lifetime_.after(8, [this] { ui_.wardenNote("data", std::nullopt); });
  } else {
    ui_.wardenNote("data", std::nullopt);
  }
}

void DataSync::progress() {
  double now = platform::monotonicNow();
  // Saves keep their own 3-second cadence: tied to the notes, which come every 2 seconds, the
  // have map would not reach the disk until the end, and a crash would forget verified files.
  if (haveDirty_ && now - lastSave_ > 3.0) saveHave();
  if (now - lastNote_ < 2.0 && !queue_.empty()) return;
  lastNote_ = now;
  if (queue_.empty() && running_ == 0) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "Saving Kavro's world on %s for faster play: %" PRId64 " of %" PRId64
                " files (%s of %s). You can play meanwhile.",
                config::words::kThisComputer.c_str(), doneFiles_, needFiles_, sizeText(doneBytes_).c_str(),
                sizeText(needBytes_).c_str());
  ui_.wardenNote("data", std::string(text));
}

void DataSync::saveHave() {
  lastSave_ = platform::monotonicNow();
  // A full disk may refuse it: the next progress tries again.
  haveDirty_ = !platform::writeAtomically(platform::joinPath(dir_, ".have.json"), haveMapJson(have_));
}

}  // namespace warden
