/*
 * Follows each task by its address through three containers and passes writes on to it while it is
 * live. A task has to be entered with start first, since writes to an unknown one are dropped.
 * answer chains head, data and finish, stopping as soon as one reports the task gone; finish and
 * fail both end in over.
 */
#include "handler/task_book.h"

#include <utility>

namespace handler {

void TaskBook::start(Task task) {
  // Taken before the move, which leaves the parameter null.
  Key key = k(task);
  live_.emplace(key, std::move(task));
}

void TaskBook::over(const Task& task) {
  answered_.erase(k(task));
  upstream_.erase(k(task));
  // Last: the book's share may be the last one, and the caller's reference then dangles.
  auto held = live_.extract(k(task));
}

std::optional<TaskBook::Fetch> TaskBook::fetchOf(const Task& task) const {
  auto found = upstream_.find(k(task));
  if (found == upstream_.end()) return std::nullopt;
  return found->second;
}

bool TaskBook::head(const Task& task, const window::SchemeResponse& response) {
  if (!alive(task)) return false;
  // Marked before the call: if the web view stops the task from inside it, over clears the mark,
  // whereas marking afterwards would leave a stale entry.
  answered_.insert(k(task));
  task->didReceiveResponse(response);
  return alive(task);
}

bool TaskBook::data(const Task& task, std::string_view piece) {
  if (!alive(task)) return false;
  task->didReceiveData(piece);
  return alive(task);
}

bool TaskBook::piece(const Task& task, window::Piece piece) {
  if (!alive(task)) return false;
  task->didReceivePiece(std::move(piece));
  return alive(task);
}

void TaskBook::finish(const Task& task) {
  if (!alive(task)) return;
  task->didFinish();
  over(task);
}

void TaskBook::fail(const Task& task, const window::SchemeError& error) {
  if (!alive(task)) return;
  task->didFailWithError(error);
  over(task);
}

void TaskBook::answer(const Task& task, int code, util::Headers headers, std::optional<std::string> body) {
  if (!alive(task)) return;
  // An absent body and an empty one both announce "0" and send no data.
  headers.set("Content-Length", std::to_string(body ? body->size() : 0));
  if (!head(task, {task->request().url, code, "HTTP/1.1", std::move(headers)})) return;
  if (body && !body->empty() && !data(task, *body)) return;
  finish(task);
}

}  // namespace handler
