#include "handler/chunk_json.h"
#include "handler/handler.h"
#include "handler/upstream.h"

struct ChunkRoute {
  using Task = KavroHandler::Task;

  static void arrived(KavroHandler& h, const TaskBook::WeakTask& weak,
                      const std::optional<platform::HttpResponse>& response,
                      const std::optional<platform::HttpError>& error, std::string body) {
    Task task = weak.lock();
    if (!task || !h.alive(task)) return;
    if (error || !response) {
      h.failed(task, error ? std::optional(schemeErrorFor(*error)) : std::nullopt);
      return;
    }
    if (response->status == 426) h.updateNeeded();
    Headers headers = headersFrom(response->headers);
    headers.remove("Content-Length");
    h.answer(task, static_cast<int>(response->status), std::move(headers), std::move(body));
  }
};

bool KavroHandler::chunks(const Task& task, const std::string& path, const std::optional<std::string>& query,
                          const std::optional<std::string>& body) {
  if (!body || body->empty()) return false;
  auto marked = chunkRequestBody(
      *body, [this](const std::string& key) { return warden_.hasShardFor(key); },
      warden_.codexFingerprint().value_or(""));
  if (!marked) return false;
  platform::HttpRequest request = toServer(task->request(), path, query, "POST", std::move(*marked));
  request.headers.set("Content-Type", "application/json");
  request.maxBodyBytes = kChunkAnswerMaxBytes;
  // The completion runs, and may be dropped, on the session's own threads: it holds the task weakly.
  auto id = plain_->fetch(std::move(request), [this, weak = TaskBook::WeakTask(task)](
                                                  std::string answer, std::optional<platform::HttpResponse> response,
                                                  std::optional<platform::HttpError> error) {
    // Off the main loop: the answer is parsed and completed from the shards here.
    if (!error && response && response->status == 200 && !answer.empty()) {
      ChunkAnswer completed = completeChunkAnswer(
          std::move(answer), [this](const std::string& key) { return warden_.codexBlocksFor(key); });
      if (completed.codex) {
        lifetime_.post([this, codex = std::move(*completed.codex)] {
          warden_.worldCodexIs(JsonValue(rapidjson::StringRef(codex.data(), codex.size())));
        });
      }
      answer = std::move(completed.body);
    }
    lifetime_.post(
        [this, weak, response = std::move(response), error = std::move(error), answer = std::move(answer)]() mutable {
          ChunkRoute::arrived(*this, weak, response, error, std::move(answer));
        });
  });
  book_.serve(task, {plain_.get(), id});
  return true;
}
