#include "handler/proxy.h"

#include <utility>

#include "handler/routing.h"
#include "handler/upstream.h"

namespace handler {

namespace {

// Below this many unread bytes the web view is close to wanting more; it is at most the stream
// window's resume mark, so giving back down to it always restarts a paused server.
constexpr size_t kLowWater = 512 << 10;

}  // namespace

// A body passed through moves the server's window only as the web view takes it: bytes given
// to the task stay in the window until read, so the window bounds what our path holds.
struct ProxyRoute::Pacing {
  http::FetchId id = 0;
  int64_t given = 0;     // bytes handed to the task
  int64_t released = 0;  // bytes given back to the stream
  bool waiting = false;  // a drained wish is registered with the task
};

bool ProxyRoute::start(RoutedRequest& request) {
  const Task& task = request.task;
  // The session calls back on the main loop, so the identifier is set before the first event.
  auto pacing = std::make_shared<Pacing>();
  http::HttpSession::StreamHandlers handlers;
  handlers.onHead = [this, pacing](const http::HttpResponse& response) {
    return didReceiveResponse(pacing->id, response);
  };
  handlers.onBody = [this, pacing](std::string_view piece) { didReceiveData(pacing, piece); };
  handlers.onDone = [this, pacing](std::optional<http::HttpError> error) { didCompleteWithError(pacing->id, error); };
  handlers.holdsBody = true;
  http::HttpSession& session = context_.upstream.stream;
  pacing->id = session.stream(context_.upstream.request(task->request(), request.target.path, request.target.query,
                                                        request.method, request.body()),
                              std::move(handlers));
  streams_[pacing->id] = task;
  context_.book.serve(task, {&session, pacing->id});
  return true;
}

bool ProxyRoute::didReceiveResponse(http::FetchId id, const http::HttpResponse& response) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return false;
  Task task = found->second;
  // A refused head ends the fetch without a completion, so its entry goes now.
  if (!context_.book.alive(task)) {
    streams_.erase(found);
    return false;
  }
  if (isGatewayFailure(response.status) && isPage(task)) {
    if (auto page = context_.sleepData()) {
      streams_.erase(found);
      context_.answerSleep(task, std::move(*page));
      return false;
    }
  }
  if (response.status == 426 && isApiURL(task->request().url)) context_.updateNeeded();
  context_.book.head(
      task, {task->request().url, static_cast<int>(response.status), "HTTP/1.1", headersFrom(response.headers)});
  return true;
}

void ProxyRoute::didReceiveData(const std::shared_ptr<Pacing>& pacing, std::string_view piece) {
  auto found = streams_.find(pacing->id);
  if (found == streams_.end()) return;
  Task task = found->second;
  if (!context_.book.data(task, piece)) return;
  pacing->given += static_cast<int64_t>(piece.size());
  paceStream(task, pacing);
}

// Gives back to the server's window what the task has read, and waits for more to be read.
void ProxyRoute::paceStream(const Task& task, const std::shared_ptr<Pacing>& pacing) {
  size_t unread = task->unreadBytes();
  context_.upstream.stream.release(pacing->id, pacing->given - static_cast<int64_t>(unread) - pacing->released);
  pacing->released = pacing->given - static_cast<int64_t>(unread);
  if (unread <= kLowWater || pacing->waiting) return;
  pacing->waiting = true;
  // The task keeps the wish, so the wish holds the task weakly.
  task->onDrained(kLowWater, context_.lifetime.guard([this, weak = TaskBook::WeakTask(task), pacing] {
    pacing->waiting = false;
    Task reader = weak.lock();
    if (reader && context_.book.alive(reader) && streams_.contains(pacing->id)) paceStream(reader, pacing);
  }));
}

void ProxyRoute::didCompleteWithError(http::FetchId id, const std::optional<http::HttpError>& error) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  Task task = std::move(found->second);
  streams_.erase(found);
  if (!context_.book.alive(task)) return;
  bool headSent = context_.book.answered(task);
  if (error) {
    if (isPage(task) && !headSent && context_.sleepPage(task)) return;
    context_.book.fail(task, schemeErrorFor(*error));
  } else if (!headSent) {
    // An answer without a head cannot be finished; the web view gets an error instead.
    context_.book.fail(task, {window::SchemeFailure::BadResponse, "The server sent no response head."});
  } else {
    context_.book.finish(task);
  }
}

}  // namespace handler
