#pragma once
// What the main thread, the network thread and the serial worker share about one fetch.
#include <atomic>
#include <cstdint>

#include "http/session.h"

namespace http {

struct FetchState {
  explicit FetchState(FetchId fetchId) : id(fetchId) {}
  virtual ~FetchState() = default;
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;

  // Called once the fetch is cancelled, on the thread that cancelled it.
  virtual void dropped() {}

  const FetchId id;
  // Set once, on cancel; every callback looks at it just before it runs.
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> expected{-1};
};

}  // namespace http
