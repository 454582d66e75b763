#include "handler/handler.h"
#include "handler/routing.h"
#include "handler/upstream.h"

namespace {

// Below this many unread bytes the web view is close to wanting more; it is at most the stream
// window's resume mark, so giving back down to it always restarts a paused server.
constexpr size_t kLowWater = 512 << 10;

}  // namespace

// A body passed through moves the server's window only as the web view takes it: bytes given
// to the task stay in the window until read, so the window bounds what our path holds.
struct KavroHandler::Pacing {
  platform::FetchId id = 0;
  int64_t given = 0;     // bytes handed to the task
  int64_t released = 0;  // bytes given back to the stream
  bool waiting = false;  // a drained wish is registered with the task
};

platform::HttpRequest KavroHandler::toServer(const platform::SchemeRequest& request, const std::string& path,
                                             const std::optional<std::string>& query, const std::string& method,
                                             std::optional<std::string> body) const {
  return ::toServer(server_, request, path, query, method, std::move(body));
}

void KavroHandler::pass(const Task& task, const std::string& path, const std::optional<std::string>& query,
                        const std::string& method, std::optional<std::string> body) {
  // The session calls back on the main loop, so the identifier is set before the first event.
  auto pacing = std::make_shared<Pacing>();
  platform::HttpSession::StreamHandlers handlers;
  handlers.onHead = [this, pacing](const platform::HttpResponse& response) {
    return didReceiveResponse(pacing->id, response);
  };
  handlers.onBody = [this, pacing](std::string_view piece) { didReceiveData(pacing, piece); };
  handlers.onDone = [this, pacing](std::optional<platform::HttpError> error) {
    didCompleteWithError(pacing->id, error);
  };
  handlers.holdsBody = true;
  pacing->id = stream_->stream(toServer(task->request(), path, query, method, std::move(body)), std::move(handlers));
  streams_[pacing->id] = task;
  upstream_[k(task)] = Fetch{stream_.get(), pacing->id};
}

bool KavroHandler::didReceiveResponse(platform::FetchId id, const platform::HttpResponse& response) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return false;
  Task task = found->second;
  // A refused head ends the fetch without a completion, so its entry goes now.
  if (!alive(task)) {
    streams_.erase(found);
    return false;
  }
  if (isGatewayFailure(response.status) && isPage(task)) {
    if (auto page = sleepData()) {
      streams_.erase(found);
      answerSleep(task, std::move(*page));
      return false;
    }
  }
  if (response.status == 426 && isApiURL(task->request().url)) updateNeeded();
  answered_.insert(k(task));
  task->didReceiveResponse(
      {task->request().url, static_cast<int>(response.status), "HTTP/1.1", headersFrom(response.headers)});
  return true;
}

void KavroHandler::didReceiveData(const std::shared_ptr<Pacing>& pacing, std::string_view piece) {
  auto found = streams_.find(pacing->id);
  if (found == streams_.end() || !alive(found->second)) return;
  Task task = found->second;
  task->didReceiveData(piece);
  pacing->given += static_cast<int64_t>(piece.size());
  if (alive(task)) paceStream(task, pacing);
}

void KavroHandler::paceStream(const Task& task, const std::shared_ptr<Pacing>& pacing) {
  size_t unread = task->unreadBytes();
  stream_->release(pacing->id, pacing->given - static_cast<int64_t>(unread) - pacing->released);
  pacing->released = pacing->given - static_cast<int64_t>(unread);
  if (unread <= kLowWater || pacing->waiting) return;
  pacing->waiting = true;
  // The task keeps the wish, so the wish holds the task weakly.
  task->onDrained(kLowWater, lifetime_.guard([this, weak = std::weak_ptr(task), pacing] {
    pacing->waiting = false;
    Task reader = weak.lock();
    if (reader && alive(reader) && streams_.contains(pacing->id)) paceStream(reader, pacing);
  }));
}

void KavroHandler::didCompleteWithError(platform::FetchId id, const std::optional<platform::HttpError>& error) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  Task task = std::move(found->second);
  streams_.erase(found);
  if (!alive(task)) return;
  bool headSent = answered_.contains(k(task));
  if (error) {
    if (isPage(task) && !headSent && sleepPage(task)) return;
    task->didFailWithError(schemeErrorFor(*error));
  } else if (!headSent) {
    // An answer without a head cannot be finished; the web view gets an error instead.
    task->didFailWithError({-1011, "The server sent no response head."});
  } else {
    task->didFinish();
  }
  over(task);
}
