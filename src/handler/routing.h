#pragma once
// What the router reads off a page's request, as plain values.
#include <optional>
#include <string>
#include <string_view>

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

// A top-level document load: GET (or no method) of the main document's own URL.
bool isPageLoad(const std::optional<std::string>& method, std::string_view url,
                const std::optional<std::string>& mainDocumentURL);

// The URL's path, escapes decoded, lies under "/api/".
bool isApiURL(std::string_view url);
