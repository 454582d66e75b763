#include "handler/handler.h"
#include "handler/refusal.h"
#include "handler/upstream.h"
#include "util/seal.h"

namespace {

constexpr double kRecheckDelay = 2.5;

// What a sealed page's fetch brings to the main loop; the task only weakly, since the fetch's
// completion runs, and may be dropped, on the session's own threads.
struct SealedResult {
  TaskBook::WeakTask task;
  std::optional<platform::HttpResponse> response;
  std::optional<platform::HttpError> error;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> digest;  // of the body as delivered, content coding removed
  std::string body;
  bool again = false;
};

}  // namespace

struct SealedRoute {
  using Task = KavroHandler::Task;

  static void arrived(KavroHandler& h, SealedResult result) {
    Task task = result.task.lock();
    if (!task || !h.alive(task)) return;
    bool failed = result.error || !result.response;
    if ((failed || isGatewayFailure(result.response->status)) && h.isPage(task) && h.sleepPage(task)) return;
    if (failed) {
      h.failed(task, result.error ? std::optional(schemeErrorFor(*result.error)) : std::nullopt);
      return;
    }
    // The release may have changed while the page was on its way.
    auto expected = h.warden_.sealedHashFor(result.path);
    bool sealedNow = expected || !h.warden_.release();
    long status = result.response->status;
    bool matches = status == 200 && expected && expected == result.digest && h.warden_.release();
    // A 304 carries nothing to check; any other status would bring its body past the digest.
    bool passes = !sealedNow || matches || (status == 304 && result.body.empty());
    if (passes) {
      h.answer(task, static_cast<int>(status), headersFrom(result.response->headers), std::move(result.body));
      return;
    }
    if (status != 200) {
      // A server that cannot answer now gets its page load another try from the sleep page.
      if (isTryLater(status) && h.isPage(task) && h.sleepPage(task)) return;
      refuse(h, task, result.path, static_cast<int>(status));
      return;
    }
    if (!result.again) {
      recheckThenFetchAgain(h, result.path, result.query, task);
      return;
    }
    Refusal refusal = refusalFor(result.path);
    h.answer(task, refusal.status, Headers{{"Content-Type", refusal.contentType}}, refusal.body);
    h.ui_.wardenStop("page");
  }

  // A sealed path answered with another status than 200: the refusal's body under that status.
  static void refuse(KavroHandler& h, const Task& task, const std::string& path, int status) {
    Refusal refusal = refusalFor(path);
    h.answer(task, status, Headers{{"Content-Type", refusal.contentType}}, refusal.body);
    h.ui_.event("sealed " + path + " refused: status " + std::to_string(status));
  }

  static void recheckThenFetchAgain(KavroHandler& h, const std::string& path, const std::optional<std::string>& query,
                                    const Task& task) {
    h.lifetime_.after(kRecheckDelay, [&h, path, query, task] {
      // The release check runs even for a task stopped meanwhile; only the second fetch waits on it.
      h.warden_.check(h.lifetime_.guard([&h, path, query, task](ReleaseStatus) {
        if (h.alive(task)) h.sealed(path, query, task, true);
      }));
    });
  }
};

void KavroHandler::sealed(const std::string& path, const std::optional<std::string>& query, const Task& task,
                          bool again) {
  platform::HttpRequest request = toServer(task->request(), path, query, "GET", std::nullopt);
  request.headers.remove("Range");  // a sealed page is judged whole
  request.maxBodyBytes = kSealedPageMaxBytes;
  auto id = plain_->fetch(std::move(request), [this, weak = TaskBook::WeakTask(task), path, query, again](
                                                  std::string body, std::optional<platform::HttpResponse> response,
                                                  std::optional<platform::HttpError> error) {
    SealedResult result{weak, std::move(response), std::move(error), path, query, std::nullopt, std::move(body), again};
    if (result.response && !result.error) result.digest = KavroSHA256Hex(result.body);
    lifetime_.post([this, result = std::move(result)]() mutable { SealedRoute::arrived(*this, std::move(result)); });
  });
  book_.serve(task, {plain_.get(), id});
}
