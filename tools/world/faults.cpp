/*
 * Keeps faults by key and hands each request a copy of the one that matches. Public methods take
 * mutex_; match() expects it to be held already, because the iterator it returns is good only
 * while no other thread can erase.
 */
#include "faults.h"

namespace world {

void FaultTable::set(const std::string& key, Fault fault) {
  std::lock_guard lock(mutex_);
  if (fault.times == 0) {
    faults_.erase(key);
  } else {
    faults_[key] = fault;
  }
}

void FaultTable::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  faults_.erase(key);
}

void FaultTable::clearAll() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::map<std::string, Fault>::iterator FaultTable::match(const std::string& path, bool isDataFile) {
  if (auto exact = faults_.find(path); exact != faults_.end()) return exact;
  if (isDataFile) {
    if (auto data = faults_.find(kAnyDataFile); data != faults_.end()) return data;
  }
  auto best = faults_.end();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const std::string& key = it->first;
    if (key.empty() || key.back() != '*') continue;
    std::string_view prefix(key.data(), key.size() - 1);
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    if (best == faults_.end() || key.size() > best->first.size()) best = it;
  }
  return best;
}

std::optional<Fault> FaultTable::take(const std::string& path, bool isDataFile) {
  std::lock_guard lock(mutex_);
  auto it = match(path, isDataFile);
  if (it == faults_.end()) return std::nullopt;
  Fault fault = it->second;
  if (!fault.statuses.empty()) {
    fault.status = fault.statuses.front();
    fault.statuses.clear();
    // Each request uses up one status: 503,0 gives 503, then 0, then the entry is gone. times is
    // not counted here.
    auto& left = it->second.statuses;
    left.erase(left.begin());
    if (left.empty()) faults_.erase(it);
    return fault;
  }
  // With times 2 the second request removes the entry; a negative value is not counted down.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

}  // namespace world
