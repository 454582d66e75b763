/*
 * Brings the local data folder in line with a manifest of paths, digests and sizes. start() drops
 * files the manifest no longer lists and queues the missing or changed ones; pump() starts
 * downloads within the limits below. A download's completion verifies and places the file, then
 * posts to the main loop, where fileDone() updates the counters and calls pump() again, until the
 * queue is empty and nothing runs. When pump() has to wait, later() schedules its next run.
 */
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "config/platform_words.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "util/seal.h"
#include "warden/paths.h"
#include "warden/warden.h"

namespace {

// The limits on downloads: how many may run at once, how many may start within a sliding second,
// and how many seconds to hold off after a busy answer.
constexpr int64_t kMostRunning = 6;
constexpr size_t kStartsPerSecond = 30;
constexpr double kBusyPause = 15;

// An entry is usable with a string digest and a size that is a number or a decimal string.
std::optional<FileEntry> usableEntry(const JsonValue& entry) {
  if (!entry.IsArray() || entry.Size() < 2 || !entry[0].IsString()) return std::nullopt;
  FileEntry usable{std::string(entry[0].GetString(), entry[0].GetStringLength()), 0};
  if (auto number = JsonInt64(entry[1])) {
    usable.size = *number;
  } else if (auto text = JsonStringOf(entry[1])) {
    std::string digits(*text);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    long long value = std::strtoll(digits.c_str(), &end, 10);
    // An empty string needs its own test: strtoll leaves end at the terminator, so it would pass
    // as size 0.
    if (digits.empty() || *end != '\0' || errno == ERANGE) return std::nullopt;
    usable.size = value;
  } else {
    return std::nullopt;
  }
  return usable;
}

// Verifies a downloaded file and puts it in place: size, then digest, then a flushed ".part"
// file renamed over the final name, then the directory flushed. Answers whether it is in place.
bool placeVerified(const std::string& download, const std::string& dir, const std::string& path,
                   const FileEntry& entry) {
  // The size test is cheap and spares hashing a truncated download.
  if (platform::fileSize(download) != entry.size) return false;
  if (KavroSHA256File(download) != entry.sha) return false;
  std::string final = platform::joinPath(dir, path);
  std::string part = final + ".part";
  std::string folder = platform::directoryOf(final);
  platform::createDirectories(folder);
  // Clears a ".part" file left by an attempt that was cut short.
  platform::removeFile(part);
  if (!platform::moveFile(download, part)) return false;
  // Without the flush, a power cut could leave an empty file under the verified name.
  if (!platform::syncFile(part) || !platform::renameReplacing(part, final)) return false;
  platform::syncDirectory(folder);
  return true;
}

}  // namespace

// Expects files to be a JSON object, since GetObject is called with no type check. Entries with a
// refused path or an unusable value are skipped, and the rest of the manifest still applies.
void KavroWarden::start(const JsonValue& files, const std::string& sha) {
  std::map<std::string, FileEntry> usable;
  for (auto& m : files.GetObject()) {
    std::string path(m.name.GetString(), m.name.GetStringLength());
    if (!SafeRel(path)) continue;
    // emplace keeps the first usable entry when a path occurs twice.
    if (auto entry = usableEntry(m.value)) usable.emplace(std::move(path), std::move(*entry));
  }
  files_ = std::move(usable);
  manifestSha_ = sha;
  failed_ = 0;
  for (auto it = have_.begin(); it != have_.end();) {
    if (files_->contains(it->first)) {
      ++it;
      continue;
    }
    platform::removeFile(platform::joinPath(dir_, it->first));
    // The path is copied because erase destroys the key that it->first refers to, and forget still
    // needs it.
    std::string removed = it->first;
    it = have_.erase(it);
    forget(removed);
  }
  queue_.clear();
  needBytes_ = doneBytes_ = doneFiles_ = 0;
  for (const auto& [path, entry] : *files_) {
    auto held = have_.find(path);
    // A held file with another digest is queued too; its old entry stays in have_ until the new
    // file is in place.
    if (held != have_.end() && held->second == entry.sha) continue;
    queue_.push_back(path);
    needBytes_ += entry.size;
  }
  needFiles_ = static_cast<int64_t>(queue_.size());
  // Smallest files go first. The sort is stable, so files of equal size keep the path order of the
  // map.
  std::stable_sort(queue_.begin(), queue_.end(), [this](const std::string& a, const std::string& b) {
    return files_->at(a).size < files_->at(b).size;
  });
  saveHave();
  pump();
}

void KavroWarden::pump() {
  double now = platform::clockNow();
  // The extra 0.05 seconds make the timer fire after the pause has ended, not just before it.
  if (pausedUntil_ > now) {
    later(pausedUntil_ - now + 0.05);
    return;
  }
  while (running_ < kMostRunning && !queue_.empty()) {
    while (!starts_.empty() && starts_.front() < now - 1.0) starts_.pop_front();
    if (starts_.size() >= kStartsPerSecond) {
      // Waits until the oldest start leaves the one-second window. With that start at 100.0 and
      // now at 100.4 the delay is 0.62, so pump() runs at 101.02 and can drop it.
      later(starts_.front() + 1.0 + 0.02 - now);
      return;
    }
    starts_.push_back(now);
    std::string path = queue_.front();
    queue_.pop_front();
    // A copy, so the download is checked against the entry it was started for even if start()
    // replaces files_ meanwhile.
    FileEntry entry = files_->at(path);
    ++running_;
    std::weak_ptr<bool> alive = alive_;
    // The completion works on captured copies and touches the warden's fields only in the posted
    // task, after alive shows that the warden still exists.
    net_->download(
        get(downloadPathFor(path), 120),
        [this, alive, dir = dir_, path, entry](const std::string& file, std::optional<platform::HttpResponse> response,
                                               std::optional<platform::HttpError> error) {
          long status = response ? response->status : 0;
          bool ok = response && !error && status == 200 && !file.empty() && placeVerified(file, dir, path, entry);
          bool busy = status == 429 || status == 503;
          platform::MainLoop::post([this, alive, ok, busy, path, entry] {
            if (alive.lock()) fileDone(ok, busy, entry.sha, path, entry.size);
          });
        });
  }
  // The sync ends when nothing runs and nothing waits. Clearing syncing_ keeps the closing save
  // and note from being repeated by a later pump().
  if (running_ != 0 || !queue_.empty() || !syncing_) return;
  syncing_ = false;
  saveHave();
  auto ui = this->ui();
  // The success note needs work to have been done and no file to have failed; otherwise the
  // progress note is simply removed.
  if (failed_ == 0 && needBytes_ != 0) {
    if (ui) ui->wardenNote("data", "Kavro's world is saved on " + words::kThisComputer + ": it loads faster now.");
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop::after(8, [this, alive] {
      if (!alive.lock()) return;
      if (auto later = this->ui()) later->wardenNote("data", std::nullopt);
    });
  } else if (ui) {
    ui->wardenNote("data", std::nullopt);
  }
}

void KavroWarden::later(double delay) {
  // One pending timer is enough: pump() works out the remaining wait afresh when it runs, so a
  // second request can be dropped.
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop::after(std::max(delay, 0.05), [this, alive] {
    if (!alive.lock()) return;
    // Cleared before pump(), which may need to schedule the next wait itself.
    pumpScheduled_ = false;
    pump();
  });
}

// Gives back the running slot that pump() took, whatever the result. A busy answer puts the file
// at the back of the queue and pauses all new starts; any other failure is counted and not queued
// again here.
void KavroWarden::fileDone(bool ok, bool busy, const std::string& sha, const std::string& path, int64_t size) {
  --running_;
  if (ok) {
    have_[path] = sha;
    doneBytes_ += size;
    ++doneFiles_;
    forget(path);
    haveDirty_ = true;
  } else if (busy) {
    queue_.push_back(path);
    pausedUntil_ = platform::clockNow() + kBusyPause;
    ++slowed_;
  } else {
    ++failed_;
  }
  progress();
  pump();
}

void KavroWarden::progress() {
  double now = platform::clockNow();
  // Saves keep their own 3-second cadence: tied to the notes, which come every 2 seconds, the
  // have map would not reach the disk until the end, and a crash would forget verified files.
  if (haveDirty_ && now - lastSave_ > 3.0) saveHave();
  // Notes come at most every 2 seconds while files wait. Once the queue is empty, each finishing
  // file updates the note.
  if (now - lastNote_ < 2.0 && !queue_.empty()) return;
  lastNote_ = now;
  // With everything finished, the closing note is left to pump(), which fileDone() calls next.
  if (queue_.empty() && running_ == 0) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "Saving Kavro's world on %s for faster play: %" PRId64 " of %" PRId64
                " files (%s of %s). You can play meanwhile.",
                words::kThisComputer.c_str(), doneFiles_, needFiles_, sizeText(doneBytes_).c_str(),
                sizeText(needBytes_).c_str());
  if (auto ui = this->ui()) ui->wardenNote("data", std::string(text));
}
