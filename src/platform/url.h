#pragma once
// Taking URLs apart without resolving them: path, query and fragment keep their percent
// encoding; scheme and host are lower-cased.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct UrlParts {
  std::string scheme;
  std::string host;  // empty when the URL has none
  int port = -1;     // -1 when the URL names none
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when the text is not a URL with a scheme.
std::optional<UrlParts> parseUrl(std::string_view text);

// The URL's scheme, user info, host and port with a new path and query in place of its own: the
// URL's own path, its trailing "/" characters removed, then `path` (which must begin with "/"),
// then "?" and the query when it is not empty. Path and query keep their escapes exactly. None when
// the URL has no scheme or host, or the path does not begin with "/": the host of the result is
// always the URL's own.
std::optional<std::string> urlWithPath(std::string_view url, std::string_view path,
                                       const std::optional<std::string>& query);

// None on a malformed escape or when the decoded bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// One path component: letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @ stay; every other byte
// becomes %XX with upper-case hex digits.
std::string percentEncodePathComponent(std::string_view component);

}  // namespace platform
