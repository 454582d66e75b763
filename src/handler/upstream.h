#pragma once
// How a page's request becomes a request to the game server, and which parts of the server's
// answer reach the page. No state; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/session.h"
#include "window/scheme_task.h"

namespace handler {

// The most a whole answer read for a page may have; a longer one fails its fetch
// (HttpFailure::TooLarge). A sealed page is HTML with its scripts inline, well under a MiB today;
// a chunk answer carries the blocks of the chunks one view asks for, a few hundred KiB at most.
constexpr int64_t kSealedPageMaxBytes = 8 << 20;
constexpr int64_t kChunkAnswerMaxBytes = 16 << 20;

// The server with every trailing "/" removed, then the path, then "?" and the query when the
// query is not empty. Path and query keep their escapes exactly. Built by the URL library on the
// server's own parts, so that its host is always the server's: none when the path does not begin
// with "/" (the request names no path on the server) or the server is not a URL with a host.
std::optional<std::string> upstreamURL(std::string_view server, std::string_view path,
                                       const std::optional<std::string>& query);

// The page's headers that go to the server, in a fixed order, and the user agent.
util::Headers upstreamHeaders(const window::SchemeRequest& page);

// A request for the server: upstreamURL, the method and body given, upstreamHeaders, and a
// 30-second time-out. Without an upstream URL the URL is empty, which the HTTP client refuses
// before sending anything.
http::HttpRequest toServer(std::string_view server, const window::SchemeRequest& page, std::string_view path,
                           const std::optional<std::string>& query, const std::string& method,
                           std::optional<std::string> body);

// The server's headers without the hop-by-hop, cookie, HSTS and alt-svc ones, and without
// "content-length" when a content coding was present (the body comes decoded).
util::Headers headersFrom(const util::Headers& response);

// 502, 503, 504 and 520 to 530: the server's gateway says the world is not answering.
bool isGatewayFailure(long status);

// 5xx and 429: the server cannot answer now, and a later try may find it answering.
bool isTryLater(long status);

// What the page's loader is told of a kind of failed fetch.
window::SchemeFailure schemeFailureFor(http::HttpFailure failure);
// The same for a failed fetch, with the fetch's message.
window::SchemeError schemeErrorFor(const http::HttpError& error);

}  // namespace handler
