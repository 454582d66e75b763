/*
 * Splits a request's URL by plain string search and answers yes-or-no questions about its method,
 * path and headers. The functions keep no state, and isApiURL builds on the split made by
 * targetOf.
 */
#include "handler/routing.h"

#include "platform/url.h"
#include "util/ascii.h"

namespace handler {

RequestTarget targetOf(std::string_view url) {
  size_t fragment = url.find('#');
  // The fragment goes first, so that a "?" inside it is not taken for a query; without "#" the
  // length is npos and the whole URL stays.
  url = url.substr(0, fragment);
  size_t scheme = url.find("://");
  size_t pathStart = 0;
  if (scheme != std::string_view::npos) {
    pathStart = url.find_first_of("/?", scheme + 3);
    if (pathStart == std::string_view::npos) pathStart = url.size();
  }
  std::string_view rest = url.substr(pathStart);
  size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  RequestTarget target;
  target.path = path.empty() ? std::string("/") : std::string(path);
  if (question != std::string_view::npos) target.query = std::string(rest.substr(question + 1));
  return target;
}

std::string methodOf(const std::optional<std::string>& method) { return method ? util::asciiUpper(*method) : "GET"; }

bool mayBeLocalFile(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool mayBeSealedPage(std::string_view method) { return method == "GET"; }

bool mayBeChunkService(std::string_view method, std::string_view path) {
  return method == "POST" && path == "/api/vox";
}

bool isPageLoad(const std::optional<std::string>& method, std::string_view url,
                const std::optional<std::string>& mainDocumentURL) {
  bool get = !method || util::asciiEqualIgnoringCase(*method, "GET");
  return get && mainDocumentURL && *mainDocumentURL == url;
}

bool isDocumentLoad(const util::Headers& headers) { return headers.find("Upgrade-Insecure-Requests") == "1"; }

bool isApiURL(std::string_view url) {
  std::string path = targetOf(url).path;
  // "/%61pi/x" counts as "/api/x"; a path that cannot be decoded is tested as it stands.
  std::string decoded = platform::percentDecode(path).value_or(path);
  return decoded.starts_with("/api/");
}

}  // namespace handler
