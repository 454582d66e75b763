#pragma once
// The one way to run work later on behalf of an object that may be gone by then: an owner keeps
// a Lifetime as a member; work posted or timed through it runs only while the owner lives.
// Declare it after the state its work touches, so it goes first when the owner is destroyed.
#include <cstddef>
#include <memory>
#include <set>

#include "platform/mainloop.h"

namespace platform {

class Lifetime {
 public:
  // A copy of the owner's life that work on another thread can carry and post through.
  class Ref {
   public:
    // Runs work on the main loop soon, unless the owner is gone by then; callable from any thread.
    void post(Task work) const;
    // Main thread only.
    bool alive() const { return !token_.expired(); }

   private:
    friend class Lifetime;
    explicit Ref(std::weak_ptr<const bool> token) : token_(std::move(token)) {}
    std::weak_ptr<const bool> token_;
  };

  Lifetime() = default;
  // Cancels the timers started through it; posted work that has not run yet is dropped.
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  Ref ref() const { return Ref(token_); }
  void post(Task work) const { ref().post(std::move(work)); }
  // Main thread only, like the main loop's own timers.
  TimerId after(double seconds, Task work);
  TimerId every(double seconds, Task work);
  void cancel(TimerId id);
  // Timers started through it that are still to fire (an `every` timer until it is cancelled).
  size_t timerCount() const { return timers_.size(); }
  // Wraps work for a callback that others keep: it does nothing once the owner is gone.
  template <class Work>
  auto guard(Work work) const {
    return [token = std::weak_ptr<const bool>(token_), work = std::move(work)](auto&&... args) {
      if (!token.expired()) work(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<const bool> token_ = std::make_shared<const bool>(true);
  std::set<TimerId> timers_;
};

}  // namespace platform
