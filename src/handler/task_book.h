#pragma once
// The handler's bookkeeping of scheme tasks, and the one way to write to one. A task is live from
// its start until it is over (answered, failed or stopped); every write checks that it is live
// first and again after each step, since the web view may stop a task from inside a write. The
// book holds each live task, so that work on other threads can hold it weakly and a task is always
// let go on the main thread. Main thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "http/session.h"
#include "window/scheme_task.h"

namespace handler {

class TaskBook {
 public:
  using Task = std::shared_ptr<window::SchemeTask>;
  using WeakTask = std::weak_ptr<window::SchemeTask>;
  // The fetch that serves a task: at most one, a later one replaces it.
  struct Fetch {
    http::HttpSession* session;
    http::FetchId id;
  };

  void start(Task task);
  bool alive(const Task& task) const { return live_.contains(k(task)); }
  // Out of the live and answered sets, and its fetch entry gone; no fetch is cancelled here.
  void over(const Task& task);
  void serve(const Task& task, Fetch fetch) { upstream_[k(task)] = fetch; }
  std::optional<Fetch> fetchOf(const Task& task) const;
  // Its response head has gone to the web view.
  bool answered(const Task& task) const { return answered_.contains(k(task)); }

  // Each write happens only while the task is live; each answers whether it still is afterwards.
  bool head(const Task& task, const window::SchemeResponse& response);
  bool data(const Task& task, std::string_view piece);
  bool piece(const Task& task, window::Piece piece);
  // The end of the answer; the task is over.
  void finish(const Task& task);
  void fail(const Task& task, const window::SchemeError& error);
  // A complete answer: the head with "Content-Length" set to the body's length (replacing any
  // given), the body as one piece when there is one, then the finish.
  void answer(const Task& task, int code, util::Headers headers, std::optional<std::string> body);

  size_t liveCount() const { return live_.size(); }
  size_t answeredCount() const { return answered_.size(); }
  size_t upstreamCount() const { return upstream_.size(); }

 private:
  // Stands for a task's identity; never dereferenced.
  using Key = const window::SchemeTask*;
  static Key k(const Task& task) { return task.get(); }

  std::unordered_map<Key, Task> live_;
  std::unordered_set<Key> answered_;
  std::unordered_map<Key, Fetch> upstream_;
};

}  // namespace handler
