/*
 * Sends a chunk request on with the chunks this machine holds marked, and gives the page the
 * server's answer with their blocks filled in. The work falls into three steps: start rewrites the
 * body and begins the fetch, the fetch's callback completes the answer on a session thread, and a
 * posted call to arrived hands it over. After start the task is reached only through a weak
 * reference, so a request that has ended meanwhile gets no answer.
 */
#include "handler/chunks.h"

#include <utility>

#include "handler/chunk_json.h"
#include "handler/upstream.h"

namespace handler {

bool ChunkRoute::start(RoutedRequest& routed) {
  const std::optional<std::string>& body = routed.body();
  if (!body || body->empty()) return false;
  warden::KavroWarden& warden = context_.warden;
  auto marked = chunkRequestBody(
      *body, [&warden](const std::string& key) { return warden.hasShardFor(key); },
      warden.codexFingerprint().value_or(""));
  if (!marked) return false;
  const TaskBook::Task& task = routed.task;
  http::HttpRequest request =
      context_.upstream.request(task->request(), routed.target.path, routed.target.query, "POST", std::move(*marked));
  request.headers.set("Content-Type", "application/json");
  request.maxBodyBytes = kChunkAnswerMaxBytes;
  http::HttpSession& session = context_.upstream.plain;
  // The completion runs, and may be dropped, on the session's own threads: it holds the task weakly.
  auto id = session.fetch(std::move(request), [this, weak = TaskBook::WeakTask(task)](
                                                  std::string answer, std::optional<http::HttpResponse> response,
                                                  std::optional<http::HttpError> error) {
    // Off the main loop: the answer is parsed and completed from the shards here.
    if (!error && response && response->status == 200 && !answer.empty()) {
      // Only a non-empty 200 is completed; other answers keep the body the server sent.
      ChunkAnswer completed = completeChunkAnswer(
          std::move(answer), [this](const std::string& key) { return context_.warden.codexBlocksFor(key); });
      if (completed.codex) {
        // The JSON value only borrows the text, so the lambda owns the string and keeps it until
        // worldCodexIs returns.
        context_.lifetime.post([this, codex = std::move(*completed.codex)] {
          context_.warden.worldCodexIs(util::JsonValue(rapidjson::StringRef(codex.data(), codex.size())));
        });
      }
      answer = std::move(completed.body);
    }
    context_.lifetime.post(
        [this, weak, response = std::move(response), error = std::move(error), answer = std::move(answer)]() mutable {
          arrived(weak, response, error, std::move(answer));
        });
  });
  context_.book.serve(task, {&session, id});
  return true;
}

void ChunkRoute::arrived(const TaskBook::WeakTask& weak, const std::optional<http::HttpResponse>& response,
                         const std::optional<http::HttpError>& error, std::string body) {
  TaskBook::Task task = weak.lock();
  if (!task || !context_.book.alive(task)) return;
  if (error || !response) {
    context_.failed(task, error ? std::optional(schemeErrorFor(*error)) : std::nullopt);
    return;
  }
  // A 426 is reported and still passed on to the page with its status and body.
  if (response->status == 426) context_.updateNeeded();
  util::Headers headers = headersFrom(response->headers);
  // This length counted the server's bytes, and the completed body can be of another size.
  headers.remove("Content-Length");
  context_.book.answer(task, static_cast<int>(response->status), std::move(headers), std::move(body));
}

}  // namespace handler
