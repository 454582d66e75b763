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
  // Work queued for the main loop, to be waited for once.
  class Pending {
   public:
    bool valid() const { return done_ != nullptr; }

   private:
    friend class HandOver;
    std::shared_ptr<bool> done_;  // guarded by the hand-over's mutex
  };

  HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // Worker thread: queues work for the main loop and returns at once, so the worker can go on
  // (reading the next piece) while the main loop runs it.
  Pending post(std::function<void()> work);
  // Worker thread: waits until the work has run. False when the hand-over was closed first
  // (the work then never runs).
  bool wait(const Pending& pending);
  bool run(std::function<void()> work) { return wait(post(std::move(work))); }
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
