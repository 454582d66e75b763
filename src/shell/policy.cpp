#include "shell/policy.h"

#include <algorithm>
#include <cctype>

#include "config/settings.h"
#include "platform/url.h"

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

std::string schemeOf(std::string_view url) {
  auto parts = platform::parseUrl(url);
  return parts ? parts->scheme : std::string();
}

NavigationDecision allowed(bool allow = true) {
  NavigationDecision decision;
  decision.allow = allow;
  return decision;
}

bool alwaysAllowed(std::string_view scheme) { return scheme == "about" || scheme == "data" || scheme == "blob"; }

}  // namespace

std::string serverHostOf(std::string_view server) {
  auto parts = platform::parseUrl(server);
  return parts ? parts->host : std::string();
}

bool ours(std::string_view url, std::string_view serverHost) {
  auto parts = platform::parseUrl(url);
  if (!parts) return false;
  const std::string& host = parts->host;
  if (parts->scheme == KavroScheme) return host == KavroHost;
  if (parts->scheme != "https" && parts->scheme != "http") return false;
  return (!host.empty() && host == lower(serverHost)) || host == KavroSiteDomain || host == KavroHost;
}

std::string inApp(std::string_view url) {
  auto parts = platform::parseUrl(url);
  std::string path = parts && !parts->path.empty() ? parts->path : "/";
  if (parts && parts->query && !parts->query->empty()) path += "?" + *parts->query;
  if (parts && parts->fragment && !parts->fragment->empty()) path += "#" + *parts->fragment;
  return KavroAppURL(path);
}

NavigationDecision decideNavigation(const platform::NavigationAction& action, bool stopped, bool blocked,
                                    std::string_view serverHost) {
  NavigationDecision decision;
  if (!action.mainView) return allowed();
  std::string scheme = schemeOf(action.url);
  bool own = ours(action.url, serverHost);
  if (action.target == platform::NavigationTarget::AnyFrame) {
    // While stopped or blocked the main view shows a built-in screen, which has no frames, so an
    // address of the game is refused before it is requested. Anything else is answered once the
    // main frame is seen loading it; frames inside a page are left alone.
    return allowed(!((stopped || blocked) && (own || scheme == KavroScheme)));
  }
  if (alwaysAllowed(scheme)) return allowed();
  if (scheme == KavroScheme) return allowed(own && !stopped && !blocked);
  if (own) {
    decision.loadInApp = inApp(action.url);
  } else if (!action.url.empty()) {
    decision.openOutside = action.url;
  }
  return decision;
}

NewWindowDecision decideNewWindow(const platform::NewWindowRequest& request, std::string_view serverHost) {
  NewWindowDecision decision;
  if (!request.linkActivated || ours(request.url, serverHost)) {
    decision.popup = true;
    return decision;
  }
  if (!request.url.empty()) decision.openOutside = request.url;
  return decision;
}

platform::WindowSize popupSize(std::optional<int> width, std::optional<int> height) {
  return {std::max(width.value_or(520), 360), std::max(height.value_or(720), 420)};
}

ResponseDecision decideResponse(const platform::NavigationResponse& response, std::string_view server) {
  ResponseDecision decision;
  decision.allow = response.canShowMimeType || !response.mainFrame;
  if (decision.allow) return decision;
  if (response.url.empty()) return decision;
  // The scheme is compared as written: only "kavro-app" itself has a server form.
  std::string_view written = std::string_view(response.url).substr(0, response.url.find(':'));
  if (written == KavroScheme) {
    auto parts = platform::parseUrl(response.url);
    std::string path = parts && !parts->path.empty() ? parts->path : "/";
    decision.openOutside = serverBase(server) + path;
  } else {
    decision.openOutside = response.url;
  }
  return decision;
}

bool failureIgnored(std::string_view domain, int code) {
  if (domain == "WebKitNetworkError") return code == 302;  // cancelled
  if (domain == "WebKitPolicyError") return code == 102;   // interrupted by a policy change
  if (domain == "WebKitPluginError") return code == 204;   // a plug-in handles the load
  return false;
}
