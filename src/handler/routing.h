#pragma once
// What the router reads off a page's request, as plain values.
#include <optional>
#include <string>
#include <string_view>

#include "util/headers.h"

namespace handler {

struct RequestTarget {
  std::string path;                  // percent-encoded; "/" when the URL has none
  std::optional<std::string> query;  // percent-encoded; none without "?", empty after a bare "?"
};

// Takes the URL apart without resolving it: no dot segments removed, no escapes touched.
RequestTarget targetOf(std::string_view url);

// Upper case, or "GET" when the request names no method.
std::string methodOf(const std::optional<std::string>& method);

// Which routes a request may take, in the order they are tried.
bool mayBeLocalFile(std::string_view method);
bool mayBeSealedPage(std::string_view method);
bool mayBeChunkService(std::string_view method, std::string_view path);

// GET (or no method) of the main document's own URL: the document's own load, or a fetch of its
// address from inside it.
bool isPageLoad(const std::optional<std::string>& method, std::string_view url,
                const std::optional<std::string>& mainDocumentURL);

// The engine made the request to load a document, not a resource for one: it sends
// "Upgrade-Insecure-Requests: 1" with every document load (of the top frame and of frames) and with
// no fetch, script, image or other subresource. The engine hands a scheme handler nothing else that
// tells the two apart; a page may still add the header to a fetch of its own.
bool isDocumentLoad(const util::Headers& headers);

// The URL's path, escapes decoded, lies under "/api/".
bool isApiURL(std::string_view url);

}  // namespace handler
