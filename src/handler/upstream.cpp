#include "handler/upstream.h"

#include <array>

#include "config/settings.h"
#include "platform/url.h"

namespace {

constexpr std::array<std::string_view, 6> kForwarded{
    "Content-Type", "Range", "Accept", "Accept-Language", "If-None-Match", "If-Modified-Since",
};

constexpr std::array<std::string_view, 7> kWithheld{
    "content-encoding",          "transfer-encoding", "connection", "keep-alive",
    "strict-transport-security", "set-cookie",        "alt-svc",
};

}  // namespace

std::optional<std::string> upstreamURL(std::string_view server, std::string_view path,
                                       const std::optional<std::string>& query) {
  return platform::urlWithPath(server, path, query);
}

Headers upstreamHeaders(const platform::SchemeRequest& page) {
  Headers headers;
  for (std::string_view name : kForwarded) {
    if (auto value = page.header(name)) headers.add(name, *value);
  }
  auto agent = page.header("User-Agent");
  // The web view's own user agent carries the product token's name followed by the version.
  bool ours = agent && agent->find(KavroUserAgentProduct) != std::string::npos;
  headers.add("User-Agent", ours ? *agent : KavroUserAgent());
  return headers;
}

platform::HttpRequest toServer(std::string_view server, const platform::SchemeRequest& page, std::string_view path,
                               const std::optional<std::string>& query, const std::string& method,
                               std::optional<std::string> body) {
  platform::HttpRequest request;
  request.url = upstreamURL(server, path, query).value_or("");
  request.method = method;
  request.body = std::move(body);
  request.headers = upstreamHeaders(page);
  request.timeout = 30;
  return request;
}

Headers headersFrom(const Headers& response) {
  Headers kept = response;
  for (std::string_view name : kWithheld) kept.remove(name);
  if (response.contains("content-encoding")) kept.remove("content-length");
  return kept;
}

bool isGatewayFailure(long status) {
  return status == 502 || status == 503 || status == 504 || (status >= 520 && status <= 530);
}

bool isTryLater(long status) { return (status >= 500 && status <= 599) || status == 429; }

int schemeErrorCodeFor(platform::HttpFailure failure) {
  switch (failure) {
    case platform::HttpFailure::TimedOut:
      return -1001;
    case platform::HttpFailure::BadURL:
      return -1000;
    case platform::HttpFailure::HostNotFound:
      return -1003;
    case platform::HttpFailure::CannotConnect:
    case platform::HttpFailure::Proxy:  // the page sees what a browser shows: the host cannot be reached
      return platform::kSchemeErrorCannotConnectToHost;
    case platform::HttpFailure::ConnectionLost:
      return -1005;
    case platform::HttpFailure::TooManyRedirects:
      return -1007;
    case platform::HttpFailure::TLS:
      return -1200;  // the secure connection failed
    case platform::HttpFailure::BadResponse:
      return -1011;
    case platform::HttpFailure::TooLarge:
      return -1103;  // the data length exceeds the maximum
    case platform::HttpFailure::Cancelled:
    case platform::HttpFailure::NoSpace:
    case platform::HttpFailure::Other:
      return -1;  // unknown
  }
  return -1;
}

platform::SchemeError schemeErrorFor(const platform::HttpError& error) {
  return {schemeErrorCodeFor(error.failure), error.message};
}
