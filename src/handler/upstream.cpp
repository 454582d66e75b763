#include "handler/upstream.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>

#include "config/settings.h"

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::array<std::string_view, 6> kForwarded{
    "Content-Type", "Range", "Accept", "Accept-Language", "If-None-Match", "If-Modified-Since",
};

// The web view's own user agent carries the product token's name followed by the version.
constexpr std::string_view kAgentMarker = "KavroMac/";

constexpr std::array<std::string_view, 7> kWithheld{
    "content-encoding", "transfer-encoding", "connection", "keep-alive",
    "strict-transport-security", "set-cookie", "alt-svc",
};

}  // namespace

std::string upstreamURL(std::string_view server, std::string_view path, const std::optional<std::string>& query) {
  std::string url = serverBase(server);
  url.append(path);
  if (query && !query->empty()) url.append("?").append(*query);
  return url;
}

platform::Headers upstreamHeaders(const platform::SchemeRequest& page) {
  platform::Headers headers;
  for (std::string_view name : kForwarded) {
    if (auto value = page.header(name)) headers.emplace_back(std::string(name), std::move(*value));
  }
  auto agent = page.header("User-Agent");
  bool ours = agent && agent->find(kAgentMarker) != std::string::npos;
  headers.emplace_back("User-Agent", ours ? *agent : KavroUserAgent());
  return headers;
}

platform::HttpRequest toServer(std::string_view server, const platform::SchemeRequest& page, std::string_view path,
                               const std::optional<std::string>& query, const std::string& method,
                               std::optional<std::string> body) {
  platform::HttpRequest request;
  request.url = upstreamURL(server, path, query);
  request.method = method;
  request.body = std::move(body);
  request.headers = upstreamHeaders(page);
  request.timeout = 30;
  return request;
}

platform::Headers headersFrom(const platform::Headers& response) {
  bool encoded = std::any_of(response.begin(), response.end(),
                             [](const auto& header) { return sameName(header.first, "content-encoding"); });
  platform::Headers kept;
  for (const auto& [name, value] : response) {
    bool withheld = std::any_of(kWithheld.begin(), kWithheld.end(), [&](std::string_view w) { return sameName(name, w); });
    if (withheld || (encoded && sameName(name, "content-length"))) continue;
    kept.emplace_back(name, value);
  }
  return kept;
}

bool isGatewayFailure(long status) {
  return status == 502 || status == 503 || status == 504 || (status >= 520 && status <= 530);
}

platform::SchemeError schemeErrorFor(const platform::HttpError& error) {
  if (error.timedOut) return {-1001, error.message};
  switch (error.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {-1001, error.message};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {-1000, error.message};  // bad URL
    case CURLE_COULDNT_RESOLVE_HOST:
      return {-1003, error.message};
    case CURLE_COULDNT_CONNECT:
      return {-1004, error.message};
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return {-1005, error.message};  // the connection was lost
    case CURLE_TOO_MANY_REDIRECTS:
      return {-1007, error.message};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return {-1200, error.message};  // the secure connection failed
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return {-1011, error.message};  // bad server response
    default:
      return {-1, error.message};
  }
}

void setHeader(platform::Headers& headers, std::string_view name, std::string value) {
  removeHeader(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

void removeHeader(platform::Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
}
