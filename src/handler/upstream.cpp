/*
 * Builds the request that goes to the game server and filters what comes back. Request headers
 * pass by a list of permitted names, response headers by a list of removed ones, so an unlisted
 * header is dropped on the way out and kept on the way in. The status tests and the failure
 * mapping then let routes such as SealedRoute choose between the sleep page, an error and the
 * answer itself.
 */
#include "handler/upstream.h"

#include <array>

#include "config/settings.h"
#include "platform/url.h"

namespace handler {

namespace {

// A page header outside this list, such as Cookie, is not copied; User-Agent is handled apart in
// upstreamHeaders.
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

util::Headers upstreamHeaders(const window::SchemeRequest& page) {
  util::Headers headers;
  for (std::string_view name : kForwarded) {
    // A header the page did not send is left out, not sent empty.
    if (auto value = page.header(name)) headers.add(name, *value);
  }
  auto agent = page.header("User-Agent");
  // The web view's own user agent carries the product token's name followed by the version.
  bool ours = agent && agent->find(config::KavroUserAgentProduct) != std::string::npos;
  // A request with no user agent at all also gets the app's own.
  headers.add("User-Agent", ours ? *agent : config::KavroUserAgent());
  return headers;
}

http::HttpRequest toServer(std::string_view server, const window::SchemeRequest& page, std::string_view path,
                           const std::optional<std::string>& query, const std::string& method,
                           std::optional<std::string> body) {
  http::HttpRequest request;
  request.url = upstreamURL(server, path, query).value_or("");
  request.method = method;
  request.body = std::move(body);
  request.headers = upstreamHeaders(page);
  request.timeout = 30;
  return request;
}

util::Headers headersFrom(const util::Headers& response) {
  util::Headers kept = response;
  for (std::string_view name : kWithheld) kept.remove(name);
  // Asks the untouched response, because the loop has already taken "content-encoding" out of the
  // copy. A 900-byte gzip body that decodes to 4000 bytes would otherwise still be announced as
  // 900.
  if (response.contains("content-encoding")) kept.remove("content-length");
  return kept;
}

bool isGatewayFailure(long status) {
  // Narrower than isTryLater: SealedRoute tests this before judging the page, so a page load
  // answered 503 gets the sleep page at once, while a 500 gets it only after failing the seal
  // check.
  return status == 502 || status == 503 || status == 504 || (status >= 520 && status <= 530);
}

bool isTryLater(long status) { return (status >= 500 && status <= 599) || status == 429; }

window::SchemeFailure schemeFailureFor(http::HttpFailure failure) {
  using http::HttpFailure;
  using window::SchemeFailure;
  switch (failure) {
    case HttpFailure::TimedOut:
      return SchemeFailure::TimedOut;
    case HttpFailure::BadURL:
      return SchemeFailure::BadURL;
    case HttpFailure::HostNotFound:
      return SchemeFailure::HostNotFound;
    case HttpFailure::CannotConnect:
    case HttpFailure::Proxy:  // the page sees what a browser shows: the host cannot be reached
      return SchemeFailure::CannotConnect;
    case HttpFailure::ConnectionLost:
      return SchemeFailure::ConnectionLost;
    case HttpFailure::TooManyRedirects:
      return SchemeFailure::TooManyRedirects;
    case HttpFailure::TLS:
      return SchemeFailure::TLS;
    case HttpFailure::BadResponse:
      return SchemeFailure::BadResponse;
    case HttpFailure::TooLarge:
      return SchemeFailure::TooLarge;
    // These three look alike to the page's loader; only the message that schemeErrorFor passes
    // along can tell them apart.
    case HttpFailure::Cancelled:
    case HttpFailure::NoSpace:
    case HttpFailure::Other:
      return SchemeFailure::Other;
  }
  // Reached only by a value outside the listed cases. With no default label, a compiler can warn
  // when a new failure is left unmapped.
  return SchemeFailure::Other;
}

window::SchemeError schemeErrorFor(const http::HttpError& error) {
  return {schemeFailureFor(error.failure), error.message};
}

}  // namespace handler
