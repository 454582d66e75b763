#include "handler/handler.h"
#include "handler/routing.h"
#include "handler/upstream.h"

namespace {

// Below this many unread bytes the web view is close to wanting more; it is at most the stream
// window's resume mark, so giving back down to it always restarts a paused server.
constexpr size_t kLowWater = 512 << 10;

// A body passed through moves the server's window only as the web view takes it: bytes given
// to the task stay in the window until read, so the window bounds what our path holds.
struct Pacing {
  platform::FetchId id = 0;
  int64_t given = 0;     // bytes handed to the task
  int64_t released = 0;  // bytes given back to the stream
  bool waiting = false;  // a drained wish is registered with the task
};

}  // namespace

// The stream session's three events, on the main loop.
struct ProxyRoute {
  using Task = KavroHandler::Task;

  static bool didReceiveResponse(KavroHandler& h, platform::FetchId id, const platform::HttpResponse& response) {
    auto found = h.streams_.find(id);
    if (found == h.streams_.end()) return false;
    Task task = found->second;
    // A refused head ends the fetch without a completion, so its entry goes now.
    if (!h.alive(task)) {
      h.streams_.erase(found);
      return false;
    }
    if (isGatewayFailure(response.status) && h.isPage(task)) {
      if (auto page = h.sleepData()) {
        h.streams_.erase(found);
        h.answerSleep(task, std::move(*page));
        return false;
      }
    }
    if (response.status == 426 && isApiURL(task->request().url)) h.updateNeeded();
    h.book_.head(task,
                 {task->request().url, static_cast<int>(response.status), "HTTP/1.1", headersFrom(response.headers)});
    return true;
  }

  static void didReceiveData(KavroHandler& h, const std::shared_ptr<Pacing>& pacing, std::string_view piece) {
    auto found = h.streams_.find(pacing->id);
    if (found == h.streams_.end()) return;
    Task task = found->second;
    if (!h.book_.data(task, piece)) return;
    pacing->given += static_cast<int64_t>(piece.size());
    paceStream(h, task, pacing);
  }

  // Gives back to the server's window what the task has read, and waits for more to be read.
  static void paceStream(KavroHandler& h, const Task& task, const std::shared_ptr<Pacing>& pacing) {
    size_t unread = task->unreadBytes();
    h.stream_->release(pacing->id, pacing->given - static_cast<int64_t>(unread) - pacing->released);
    pacing->released = pacing->given - static_cast<int64_t>(unread);
    if (unread <= kLowWater || pacing->waiting) return;
    pacing->waiting = true;
    // The task keeps the wish, so the wish holds the task weakly.
    task->onDrained(kLowWater, h.lifetime_.guard([&h, weak = std::weak_ptr(task), pacing] {
      pacing->waiting = false;
      Task reader = weak.lock();
      if (reader && h.alive(reader) && h.streams_.contains(pacing->id)) paceStream(h, reader, pacing);
    }));
  }

  static void didCompleteWithError(KavroHandler& h, platform::FetchId id,
                                   const std::optional<platform::HttpError>& error) {
    auto found = h.streams_.find(id);
    if (found == h.streams_.end()) return;
    Task task = std::move(found->second);
    h.streams_.erase(found);
    if (!h.alive(task)) return;
    bool headSent = h.book_.answered(task);
    if (error) {
      if (h.isPage(task) && !headSent && h.sleepPage(task)) return;
      h.book_.fail(task, schemeErrorFor(*error));
    } else if (!headSent) {
      // An answer without a head cannot be finished; the web view gets an error instead.
      h.book_.fail(task, {-1011, "The server sent no response head."});
    } else {
      h.book_.finish(task);
    }
  }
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
    return ProxyRoute::didReceiveResponse(*this, pacing->id, response);
  };
  handlers.onBody = [this, pacing](std::string_view piece) { ProxyRoute::didReceiveData(*this, pacing, piece); };
  handlers.onDone = [this, pacing](std::optional<platform::HttpError> error) {
    ProxyRoute::didCompleteWithError(*this, pacing->id, error);
  };
  handlers.holdsBody = true;
  pacing->id = stream_->stream(toServer(task->request(), path, query, method, std::move(body)), std::move(handlers));
  streams_[pacing->id] = task;
  book_.serve(task, {stream_.get(), pacing->id});
}
