#include "handler/hand_over.h"

#include "platform/mainloop.h"

HandOver::HandOver() : state_(std::make_shared<State>()) {}

bool HandOver::run(std::function<void()> work) {
  if (platform::MainLoop::onMainThread()) {
    if (state_->closed) return false;
    work();
    return true;
  }
  auto done = std::make_shared<bool>(false);  // guarded by state_->mutex
  platform::MainLoop::post([state = state_, done, work = std::move(work)] {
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
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return *done || state_->closed; });
  return *done;
}

void HandOver::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}
