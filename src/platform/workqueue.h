#pragma once
// Background work: a concurrent pool ("kavro.disk") and a serial queue (one worker, one task
// at a time, in order), as the HTTP sessions use for their completions.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace platform {

class WorkQueue {
 public:
  // threads == 1 gives a serial queue.
  // Throws when a thread cannot be started, after joining the ones that did start.
  explicit WorkQueue(unsigned threads);
  ~WorkQueue();  // runs what is queued, then joins
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void submit(Task task);
  // True on one of this queue's own threads.
  bool isWorker() const;

 private:
  void work();
  // Runs what is queued, then joins every thread.
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
