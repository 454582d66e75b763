#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "world.h"

namespace world {

// Requests per path, open connections with their peak, and the last requests, shared between
// the server's threads and the test thread.
class Counters {
 public:
  static constexpr size_t kLogLength = 256;

  void opened();
  void closed();
  void request(LoggedRequest request);
  void reset();

  int requests(const std::string& path) const;
  std::map<std::string, int> requestCounts() const;
  int open() const;
  int peak() const;
  int accepted() const;
  std::vector<LoggedRequest> log() const;
  std::optional<LoggedRequest> last(const std::string& path) const;

  bool waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const;
  bool waitForOpen(int count, std::chrono::milliseconds timeout) const;

  std::atomic<int64_t> bodyBytes{0};  // body bytes sent; Send adds to it from the connections' threads

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, int> byPath_;
  std::deque<LoggedRequest> log_;
  int open_ = 0;
  int peak_ = 0;
  int accepted_ = 0;
};

}  // namespace world
