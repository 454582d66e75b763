/*
 * Splits addresses with platform::parseUrl to compare their hosts or rebuild them in another form,
 * and settles the size of popups. Nothing is kept between calls.
 */
#include "shell/policy.h"

#include "config/settings.h"
#include "platform/url.h"
#include "util/ascii.h"

namespace shell {

std::string serverHostOf(std::string_view server) {
  auto parts = platform::parseUrl(server);
  return parts ? parts->host : std::string();
}

bool ours(std::string_view url, std::string_view serverHost) {
  auto parts = platform::parseUrl(url);
  if (!parts) return false;
  const std::string& host = parts->host;
  if (parts->scheme == config::KavroScheme) return host == config::KavroHost;
  if (parts->scheme != "https" && parts->scheme != "http") return false;
  // The empty check keeps a server without a host from matching an address without one.
  return (!host.empty() && host == util::asciiLower(serverHost)) || host == config::KavroSiteDomain ||
         host == config::KavroHost;
}

std::string inApp(std::string_view url) {
  auto parts = platform::parseUrl(url);
  std::string path = parts && !parts->path.empty() ? parts->path : "/";
  if (parts && parts->query && !parts->query->empty()) path += "?" + *parts->query;
  if (parts && parts->fragment && !parts->fragment->empty()) path += "#" + *parts->fragment;
  return config::KavroAppURL(path);
}

window::WindowSize popupSize(std::optional<int> width, std::optional<int> height) {
  // Defaults are filled in before the minimums apply: a width of 200 with no height gives 360 ×
  // 720.
  return {std::max(width.value_or(520), 360), std::max(height.value_or(720), 420)};
}

}  // namespace shell
