#pragma once
// Synchronous hand-overs from worker threads to the main loop that the owner can call off:
// after close(), no handed-over work runs and no worker waits any more. The owner closes before
// it joins its workers, which could otherwise wait for a main loop that is busy joining them.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class HandOver {
 public:
  HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // Worker thread: runs work on the main loop and waits until it has run. False when the
  // hand-over was closed first (work then never runs).
  bool run(std::function<void()> work);
  // Main thread.
  void close();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};
