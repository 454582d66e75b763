/*
 * Collects what the server's threads report and lets another thread read it or wait for it. One
 * mutex guards everything but the atomic bodyBytes. opened(), closed() and request() change the
 * numbers under the lock and then notify changed_, which wakes the waitFor methods to test their
 * condition again. Getters return copies, so callers hold no reference into shared state.
 */
#include "counters.h"

#include <algorithm>

namespace world {

void Counters::opened() {
  {
    std::lock_guard lock(mutex_);
    ++open_;
    ++accepted_;
    peak_ = std::max(peak_, open_);
  }
  changed_.notify_all();
}

void Counters::closed() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

void Counters::request(LoggedRequest request) {
  {
    std::lock_guard lock(mutex_);
    // Counts before the move below, which may empty request.path.
    ++byPath_[request.path];
    log_.push_back(std::move(request));
    // The 257th request pushes out the oldest entry, but its path stays counted in byPath_.
    if (log_.size() > kLogLength) log_.pop_front();
  }
  changed_.notify_all();
}

void Counters::reset() {
  std::lock_guard lock(mutex_);
  byPath_.clear();
  log_.clear();
  // Connections still open carry over: with 3 open, the new peak starts at 3.
  peak_ = open_;
  accepted_ = 0;
  bodyBytes = 0;
}

int Counters::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = byPath_.find(path);
  return it == byPath_.end() ? 0 : it->second;
}

std::map<std::string, int> Counters::requestCounts() const {
  std::lock_guard lock(mutex_);
  return byPath_;
}

int Counters::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int Counters::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

int Counters::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<LoggedRequest> Counters::log() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

std::optional<LoggedRequest> Counters::last(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest entry back, within the logged requests only.
  auto it = std::find_if(log_.rbegin(), log_.rend(), [&](const LoggedRequest& r) { return r.path == path; });
  if (it == log_.rend()) return std::nullopt;
  return *it;
}

bool Counters::waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Answers the condition's value at the end, so false means the time ran out.
  return changed_.wait_for(lock, timeout, [&] {
    auto it = byPath_.find(path);
    return (it == byPath_.end() ? 0 : it->second) >= count;
  });
}

bool Counters::waitForOpen(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ == count; });
}

}  // namespace world
