/*
 * Ties main-loop work to an owner's life: callbacks hold a weak reference to token_ and do nothing
 * once it has expired.
 */
#include "platform/lifetime.h"

namespace platform {

void Lifetime::Ref::post(Task work) const {
  MainLoop::post([token = token_, work = std::move(work)] {
    if (!token.expired()) work();
  });
}

Lifetime::~Lifetime() {
  // Expires the token first, which also silences posted work, as that has no id to cancel.
  token_.reset();
  for (TimerId id : timers_) MainLoop::cancel(id);
}

TimerId Lifetime::after(double seconds, Task work) {
  // The id is known only once the timer exists; the shared slot lets the timer forget itself.
  auto slot = std::make_shared<TimerId>(0);
  TimerId id =
      MainLoop::after(seconds, [this, token = std::weak_ptr<const bool>(token_), slot, work = std::move(work)] {
        if (token.expired()) return;
        // Forgotten before work runs, because work may destroy this Lifetime.
        timers_.erase(*slot);
        work();
      });
  *slot = id;
  timers_.insert(id);
  return id;
}

TimerId Lifetime::every(double seconds, Task work) {
  TimerId id = MainLoop::every(seconds, [token = std::weak_ptr<const bool>(token_), work = std::move(work)] {
    if (!token.expired()) work();
  });
  timers_.insert(id);
  return id;
}

void Lifetime::cancel(TimerId id) {
  timers_.erase(id);
  MainLoop::cancel(id);
}

}  // namespace platform
