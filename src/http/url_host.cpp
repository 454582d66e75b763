/*
 * Runs the URL through curl's parser and hands back its host only for http and https; a URL
 * without a scheme is refused, since no flag lets curl guess one.
 */
#include "http/url_host.h"

#include <curl/curl.h>

#include <memory>

#include "util/ascii.h"

namespace http {

std::optional<std::string> hostToContact(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  // curl allocates each part it returns, so the scheme is copied and freed before the check below
  // can return.
  std::string kind = util::asciiLower(scheme);
  curl_free(scheme);
  if (kind != "http" && kind != "https") return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string result = util::asciiLower(host);
  curl_free(host);
  return result;
}

}  // namespace http
