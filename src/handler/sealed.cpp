#include "handler/handler.h"
#include "handler/refusal.h"
#include "handler/upstream.h"
#include "util/seal.h"

namespace {

constexpr double kRecheckDelay = 2.5;

}  // namespace

struct KavroHandler::SealedResult {
  Task task;
  std::optional<platform::HttpResponse> response;
  std::optional<platform::HttpError> error;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> digest;  // of the body as delivered, content coding removed
  std::string body;
  bool again = false;
};

void KavroHandler::sealed(const std::string& path, const std::optional<std::string>& query, const Task& task,
                          bool again) {
  platform::HttpRequest request = toServer(task->request(), path, query, "GET", std::nullopt);
  removeHeader(request.headers, "Range");  // a sealed page is judged whole
  request.maxBodyBytes = kSealedPageMaxBytes;
  auto id = plain_->fetch(std::move(request), [this, task, path, query, again](
                                                  std::string body, std::optional<platform::HttpResponse> response,
                                                  std::optional<platform::HttpError> error) {
    SealedResult result{task, std::move(response), std::move(error), path, query, std::nullopt, std::move(body), again};
    if (result.response && !result.error) result.digest = KavroSHA256Hex(result.body);
    lifetime_.post([this, result = std::move(result)]() mutable { sealedArrived(std::move(result)); });
  });
  upstream_[k(task)] = Fetch{plain_.get(), id};
}

void KavroHandler::sealedArrived(SealedResult result) {
  const Task& task = result.task;
  if (!alive(task)) return;
  bool failed = result.error || !result.response;
  if ((failed || isGatewayFailure(result.response->status)) && isPage(task) && sleepPage(task)) return;
  if (failed) {
    this->task(task, result.error ? std::optional(schemeErrorFor(*result.error)) : std::nullopt);
    return;
  }
  // The release may have changed while the page was on its way.
  auto expected = warden_.sealedHashFor(result.path);
  bool sealedNow = expected || !warden_.release();
  long status = result.response->status;
  bool matches = status == 200 && expected && expected == result.digest && warden_.release();
  // A 304 carries nothing to check; any other status would bring its body past the digest.
  bool passes = !sealedNow || matches || (status == 304 && result.body.empty());
  if (passes) {
    this->task(task, static_cast<int>(status), headersFrom(result.response->headers), std::move(result.body));
    return;
  }
  if (status != 200) {
    refuse(task, result.path, static_cast<int>(status));
    return;
  }
  if (!result.again) {
    recheckThenFetchAgain(result.path, result.query, task);
    return;
  }
  Refusal refusal = refusalFor(result.path);
  this->task(task, refusal.status, platform::Headers{{"Content-Type", refusal.contentType}}, refusal.body);
  if (auto ui = ui_.lock()) ui->wardenStop("page");
}

// A sealed path answered with another status than 200: the refusal's body under that status.
void KavroHandler::refuse(const Task& task, const std::string& path, int status) {
  Refusal refusal = refusalFor(path);
  this->task(task, status, platform::Headers{{"Content-Type", refusal.contentType}}, refusal.body);
  if (auto ui = ui_.lock()) ui->event("sealed " + path + " refused: status " + std::to_string(status));
}

void KavroHandler::recheckThenFetchAgain(const std::string& path, const std::optional<std::string>& query,
                                         const Task& task) {
  lifetime_.after(kRecheckDelay, [this, path, query, task] {
    // The release check runs even for a task stopped meanwhile; only the second fetch waits on it.
    warden_.check(lifetime_.guard([this, path, query, task](ReleaseStatus) {
      if (alive(task)) sealed(path, query, task, true);
    }));
  });
}
