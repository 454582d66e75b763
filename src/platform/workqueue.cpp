/*
 * Runs submitted tasks on a fixed set of threads that share one deque under mutex_. Submitting
 * wakes one worker; stopping sets closing_ and wakes them all, and each leaves once it finds the
 * deque empty.
 */
#include "platform/workqueue.h"

#include <algorithm>

namespace platform {

WorkQueue::WorkQueue(unsigned threads) {
  threads = std::max(1u, threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();  // a thread still joinable when the vector goes would end the process
    throw;
  }
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkQueue::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool WorkQueue::isWorker() const {
  auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkQueue::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      // Testing the deque, not closing_, lets queued tasks still run after a stop.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run outside the lock, so a task may itself submit and other workers can go on.
    task();
  }
}

}  // namespace platform
