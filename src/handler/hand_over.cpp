#include "handler/hand_over.h"

#include <cassert>

#include "platform/mainloop.h"

HandOver::HandOver() : state_(std::make_shared<State>()) {}

HandOver::Pending HandOver::post(std::function<void()> work) {
  Pending pending;
  pending.done_ = std::make_shared<bool>(false);
  platform::MainLoop::post([state = state_, done = pending.done_, work = std::move(work)] {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
    }
    // close() runs on the main thread too, so it cannot slip in while work runs.
    work();
    std::lock_guard lock(state->mutex);
    *done = true;
    state->changed.notify_all();
  });
  return pending;
}

bool HandOver::wait(const Pending& pending) {
  if (!pending.valid()) return false;
  assert(!platform::MainLoop::onMainThread());  // it would wait for itself
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return *pending.done_ || state_->closed; });
  return *pending.done_;
}

void HandOver::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}
