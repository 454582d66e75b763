/*
 * Splits, rebuilds and escapes URLs with GLib, first copying each view it hands over into a string
 * that ends in NUL. Strings kept from GLib pass through take, so callers hold plain std::string
 * values and nothing to free.
 */
#include "platform/url.h"

#include <glib.h>

#include "util/ascii.h"

namespace platform {
namespace {

// Takes ownership of text; null, such as a missing host, becomes an empty string.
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
  // A relative reference such as "/a?b" splits without error but has no scheme, so the parts
  // already allocated are freed here.
  if (!scheme) {
    g_free(host), g_free(path), g_free(query), g_free(fragment);
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = util::asciiLower(take(scheme));
  parts.host = util::asciiLower(take(host));
  parts.port = port;
  parts.path = take(path);
  // Null means there was no "?" at all, so "a:b?" gives an empty query rather than none.
  if (query) parts.query = take(query);
  if (fragment) parts.fragment = take(fragment);
  return parts;
}

std::optional<std::string> urlWithPath(std::string_view url, std::string_view path,
                                       const std::optional<std::string>& query) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string owned(url);
  GUri* base = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!base) return std::nullopt;
  const char* host = g_uri_get_host(base);
  if (!host || !*host) {
    g_uri_unref(base);
    return std::nullopt;
  }
  std::string joined = g_uri_get_path(base);
  // A base path "/base//" with path "/x" gives "/base/x"; when the base path is only slashes, npos
  // + 1 wraps to 0 and all of it goes.
  joined.erase(joined.find_last_not_of('/') + 1);
  joined.append(path);
  std::string rest = query && !query->empty() ? *query : std::string();
  GUri* built = g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(base), g_uri_get_userinfo(base), host,
                            g_uri_get_port(base), joined.c_str(), rest.empty() ? nullptr : rest.c_str(), nullptr);
  std::string result = take(g_uri_to_string(built));
  g_uri_unref(built);
  g_uri_unref(base);
  return result;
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
  // "/" is not in the list, so "a/b" becomes "a%2Fb" and stays one component.
  return take(g_uri_escape_string(owned.c_str(), "!$&'()*+,=:@", FALSE));
}

}  // namespace platform
