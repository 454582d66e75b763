#include "platform/url.h"

#include <glib.h>

#include "util/ascii.h"

namespace platform {
namespace {

std::string take(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
  std::string owned(text);
  gchar *scheme = nullptr, *host = nullptr, *path = nullptr, *query = nullptr, *fragment = nullptr;
  gint port = -1;
  if (!g_uri_split(owned.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, &port, &path, &query, &fragment,
                   nullptr)) {
    return std::nullopt;
  }
  if (!scheme) {
    g_free(host), g_free(path), g_free(query), g_free(fragment);
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = asciiLower(take(scheme));
  parts.host = asciiLower(take(host));
  parts.port = port;
  parts.path = take(path);
  if (query) parts.query = take(query);
  if (fragment) parts.fragment = take(fragment);
  return parts;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string owned(text);
  gchar* decoded = g_uri_unescape_segment(owned.data(), owned.data() + owned.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string result = take(decoded);
  if (!g_utf8_validate(result.data(), static_cast<gssize>(result.size()), nullptr)) return std::nullopt;
  return result;
}

std::string percentEncodePathComponent(std::string_view component) {
  std::string owned(component);
  return take(g_uri_escape_string(owned.c_str(), "!$&'()*+,=:@", FALSE));
}

}  // namespace platform
