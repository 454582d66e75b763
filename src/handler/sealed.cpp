#include "handler/sealed.h"

#include <utility>

#include "handler/refusal.h"
#include "handler/upstream.h"
#include "util/seal.h"

namespace handler {

namespace {

constexpr double kRecheckDelay = 2.5;

}  // namespace

// What a sealed page's fetch brings to the main loop; the task only weakly, since the fetch's
// completion runs, and may be dropped, on the session's own threads.
struct SealedRoute::Result {
  TaskBook::WeakTask task;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpError> error;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> digest;  // of the body as delivered, content coding removed
  std::string body;
  bool again = false;
};

// Only the presence of a digest decides here; the page is judged against the digest of its
// arrival time.
bool SealedRoute::start(RoutedRequest& request) {
  if (!context_.warden.sealedHashFor(request.target.path)) return false;
  fetch(request.target.path, request.target.query, request.task, false);
  return true;
}

void SealedRoute::fetch(const std::string& path, const std::optional<std::string>& query, const Task& task,
                        bool again) {
  http::HttpRequest request = context_.upstream.request(task->request(), path, query, "GET", std::nullopt);
  request.headers.remove("Range");  // a sealed page is judged whole
  request.maxBodyBytes = kSealedPageMaxBytes;
  http::HttpSession& session = context_.upstream.plain;
  auto id = session.fetch(std::move(request), [this, weak = TaskBook::WeakTask(task), path, query, again](
                                                  std::string body, std::optional<http::HttpResponse> response,
                                                  std::optional<http::HttpError> error) {
    Result result{weak, std::move(response), std::move(error), path, query, std::nullopt, std::move(body), again};
    if (result.response && !result.error) result.digest = util::KavroSHA256Hex(result.body);
    context_.lifetime.post([this, result = std::move(result)]() mutable { arrived(std::move(result)); });
  });
  context_.book.serve(task, {&session, id});
}

void SealedRoute::arrived(Result result) {
  Task task = result.task.lock();
  if (!task || !context_.book.alive(task)) return;
  bool failed = result.error || !result.response;
  if ((failed || isGatewayFailure(result.response->status)) && isPage(task) && context_.sleepPage(task)) return;
  if (failed) {
    context_.failed(task, result.error ? std::optional(schemeErrorFor(*result.error)) : std::nullopt);
    return;
  }
  // The release may have changed while the page was on its way.
  warden::KavroWarden& warden = context_.warden;
  auto expected = warden.sealedHashFor(result.path);
  bool sealedNow = expected || !warden.release();
  long status = result.response->status;
  bool matches = status == 200 && expected && expected == result.digest && warden.release();
  // A 304 carries nothing to check; any other status would bring its body past the digest.
  bool passes = !sealedNow || matches || (status == 304 && result.body.empty());
  if (passes) {
    context_.book.answer(task, static_cast<int>(status), headersFrom(result.response->headers), std::move(result.body));
    return;
  }
  if (status != 200) {
    // A server that cannot answer now gets its page load another try from the sleep page.
    if (isTryLater(status) && isPage(task) && context_.sleepPage(task)) return;
    refuse(task, result.path, static_cast<int>(status));
    return;
  }
  if (!result.again) {
    recheckThenFetchAgain(result.path, result.query, task);
    return;
  }
  Refusal refusal = refusalFor(result.path);
  context_.book.answer(task, refusal.status, util::Headers{{"Content-Type", refusal.contentType}}, refusal.body);
  context_.ui.wardenStop("page");
}

// A sealed path answered with another status than 200: the refusal's body under that status.
void SealedRoute::refuse(const Task& task, const std::string& path, int status) {
  Refusal refusal = refusalFor(path);
  context_.book.answer(task, status, util::Headers{{"Content-Type", refusal.contentType}}, refusal.body);
  context_.ui.logLine("sealed " + path + " refused: status " + std::to_string(status));
}

void SealedRoute::recheckThenFetchAgain(const std::string& path, const std::optional<std::string>& query,
                                        const Task& task) {
  context_.lifetime.after(kRecheckDelay, [this, path, query, task] {
    // The release check runs even for a task stopped meanwhile; only the second fetch waits on it.
    context_.warden.check(context_.lifetime.guard([this, path, query, task](warden::ReleaseStatus) {
      if (context_.book.alive(task)) fetch(path, query, task, true);
    }));
  });
}

}  // namespace handler
