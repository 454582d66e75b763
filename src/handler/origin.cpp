#include "handler/origin.h"

#include "config/settings.h"
#include "handler/routing.h"
#include "platform/url.h"
#include "util/ascii.h"

namespace handler {

namespace {

bool isOriginText(std::string_view origin) {
  auto parts = platform::parseUrl(origin);
  return parts && parts->path.empty() && !parts->query && !parts->fragment && isAppOrigin(origin);
}

bool otherDocument(const std::optional<std::string>& url) {
  if (!url || url->empty()) return false;
  auto parts = platform::parseUrl(*url);
  if (parts && parts->scheme == "about") return false;
  return !isAppOrigin(*url);
}

}  // namespace

bool isAppOrigin(std::string_view url) {
  // A blob: URL belongs to the origin written after its scheme (a worker started from one).
  if (url.size() > 5 && util::asciiEqualIgnoringCase(url.substr(0, 5), "blob:")) url.remove_prefix(5);
  auto parts = platform::parseUrl(url);
  return parts && parts->scheme == config::KavroScheme && parts->host == config::KavroHost && parts->port == -1;
}

bool fromAnotherOrigin(const window::SchemeRequest& request) {
  if (auto origin = request.header("Origin")) return !isOriginText(*origin);
  if (otherDocument(request.mainDocumentURL)) return true;
  if (isPageLoad(request.method, request.url, request.mainDocumentURL)) return false;
  auto referer = request.header("Referer");
  return referer && !referer->empty() && !isAppOrigin(*referer);
}

}  // namespace handler
