#include "handler/handler.h"
#include "handler/routing.h"
#include "handler/upstream.h"

platform::HttpRequest KavroHandler::toServer(const platform::SchemeRequest& request, const std::string& path,
                                             const std::optional<std::string>& query, const std::string& method,
                                             std::optional<std::string> body) const {
  return ::toServer(server_, request, path, query, method, std::move(body));
}

void KavroHandler::pass(const Task& task, const std::string& path, const std::optional<std::string>& query,
                        const std::string& method, std::optional<std::string> body) {
  // The session calls back on the main loop, so the identifier is set before the first event.
  auto id = std::make_shared<platform::FetchId>(0);
  platform::HttpSession::StreamHandlers handlers;
  handlers.onHead = [this, id](const platform::HttpResponse& response) { return didReceiveResponse(*id, response); };
  handlers.onBody = [this, id](std::string_view piece) { didReceiveData(*id, piece); };
  handlers.onDone = [this, id](std::optional<platform::HttpError> error) { didCompleteWithError(*id, error); };
  *id = stream_->stream(toServer(task->request(), path, query, method, std::move(body)), std::move(handlers));
  streams_[*id] = task;
  upstream_[k(task)] = Fetch{stream_.get(), *id};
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

void KavroHandler::didReceiveData(platform::FetchId id, std::string_view piece) {
  auto found = streams_.find(id);
  if (found == streams_.end() || !alive(found->second)) return;
  found->second->didReceiveData(piece);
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
