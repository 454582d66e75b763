/*
 * Carries out the steps that routes share: building the server request, failing a task, serving
 * the sleep page and reporting a needed update. Writes to a task go through the book, which drops
 * them once the task is over.
 */
#include "handler/route_context.h"

#include <utility>

#include "handler/routing.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace handler {

http::HttpRequest Upstream::request(const window::SchemeRequest& page, const std::string& path,
                                    const std::optional<std::string>& query, const std::string& method,
                                    std::optional<std::string> body) const {
  return toServer(server, page, path, query, method, std::move(body));
}

void RouteContext::failed(const Task& task, std::optional<window::SchemeError> error) const {
  book.fail(task, error
                      ? *error
                      : window::SchemeError{window::SchemeFailure::CannotConnect, "Could not connect to the server."});
}

std::optional<std::string> RouteContext::sleepData() const {
  return platform::readFile(platform::joinPath(resourceDir, "sleep.html"));
}

void RouteContext::answerSleep(const Task& task, std::string page) const {
  // "no-store" keeps the sleep page from being cached under the address of the page it stands in
  // for.
  book.answer(task, 200, util::Headers{{"Cache-Control", "no-store"}, {"Content-Type", "text/html; charset=utf-8"}},
              std::move(page));
}

bool RouteContext::sleepPage(const Task& task) const {
  auto page = sleepData();
  // False leaves the task unwritten, so the caller can still end it another way, as
  // SealedRoute::arrived does.
  if (!page || !book.alive(task)) return false;
  answerSleep(task, std::move(*page));
  return true;
}

void RouteContext::updateNeeded() const {
  if (auto shell = warden.shell()) {
    ui.wardenUpdateNeeded(*shell);
  } else {
    ui.wardenUpdateNeeded(util::JsonValue(rapidjson::kObjectType));
  }
}

bool isPage(const RouteContext::Task& task) {
  const window::SchemeRequest& request = task->request();
  // Both tests are needed: the address alone also fits a fetch of the page from inside it, the
  // header alone also fits a frame's load.
  return isPageLoad(request.method, request.url, request.mainDocumentURL) && isDocumentLoad(request.headers);
}

}  // namespace handler
