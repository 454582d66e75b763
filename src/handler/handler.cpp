#include "handler/handler.h"

#include <exception>
#include <optional>
#include <utility>

#include "handler/origin.h"
#include "handler/routing.h"
#include "handler/upstream.h"

namespace handler {

namespace {

constexpr size_t kDiskThreads = 4;

}  // namespace

std::unique_ptr<KavroHandler> KavroHandler::create(std::string server, warden::KavroWarden& warden, warden::KavroUI& ui,
                                                   std::string resourceDir, std::string* error) {
  auto plain = http::HttpSession::create(error);
  auto stream = plain ? http::HttpSession::create(error) : nullptr;
  if (!stream) return nullptr;
  try {
    return std::unique_ptr<KavroHandler>(
        new KavroHandler(std::move(server), warden, ui, std::move(resourceDir), std::move(plain), std::move(stream)));
  } catch (const std::exception& e) {  // the disk pool's threads could not start
    if (error) *error = std::string("cannot start the file readers: ") + e.what();
    return nullptr;
  }
}

KavroHandler::KavroHandler(std::string server, warden::KavroWarden& warden, warden::KavroUI& ui,
                           std::string resourceDir, std::unique_ptr<http::HttpSession> plain,
                           std::unique_ptr<http::HttpSession> stream)
    : plain_(std::move(plain)),
      stream_(std::move(stream)),
      disk_(std::make_unique<platform::WorkQueue>(kDiskThreads)),
      context_{book_, warden, ui, lifetime_, Upstream{std::move(server), *plain_, *stream_}, std::move(resourceDir)},
      files_(context_, *disk_),
      sealed_(context_),
      chunks_(context_),
      proxy_(context_),
      routes_{&files_, &sealed_, &chunks_, &proxy_} {}

KavroHandler::~KavroHandler() {
  stream_.reset();
  plain_.reset();  // waits for a completion already running on its worker
  disk_.reset();   // file reads under way finish; what they post is dropped with the lifetime
}

void KavroHandler::startURLSchemeTask(Task task) {
  book_.start(task);
  const window::SchemeRequest& request = task->request();
  // Another origin's document gets nothing it could use, and nothing is read or sent for it.
  if (fromAnotherOrigin(request)) {
    book_.answer(task, 403, util::Headers{{"Cache-Control", "no-store"}}, std::nullopt);
    return;
  }
  RoutedRequest routed(task, targetOf(request.url), methodOf(request.method));
  // A URL with no authority ("kavro-app:x") has no path of its own to ask the server for.
  if (!routed.target.path.starts_with('/')) {
    context_.failed(task, window::SchemeError{window::SchemeFailure::BadURL, "The address names no page of the game."});
    return;
  }
  for (Route* route : routes_) {
    if (route->accepts(routed.method, routed.target.path) && route->start(routed)) return;
  }
}

void KavroHandler::stopURLSchemeTask(const Task& task) {
  std::optional<TaskBook::Fetch> fetch = book_.fetchOf(task);
  book_.over(task);
  if (!fetch) return;
  proxy_.forget(fetch->id);
  fetch->session->cancel(fetch->id);
}

}  // namespace handler
