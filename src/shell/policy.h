#pragma once
// Which URLs are the game's own, and the web view's navigation, response and failure questions,
// as plain functions of plain values.
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_events.h"

// The lower-cased host of the server URL ("" when it has none).
std::string serverHostOf(std::string_view server);

// kavro-app on KavroHost, or http/https on the server's host, KavroSiteDomain or KavroHost.
bool ours(std::string_view url, std::string_view serverHost);
// The in-app URL with the same percent-encoded path ("/" when empty), query and fragment.
std::string inApp(std::string_view url);

struct NavigationDecision {
  bool allow = false;
  std::optional<std::string> loadInApp;    // after cancelling: load this in the main web view
  std::optional<std::string> openOutside;  // after cancelling: hand this to the default application
};

NavigationDecision decideNavigation(const platform::NavigationAction& action, bool stopped, bool blocked,
                                    std::string_view serverHost);

struct ResponseDecision {
  bool allow = false;
  std::optional<std::string> openOutside;  // the browser downloads it
};

ResponseDecision decideResponse(const platform::NavigationResponse& response, std::string_view server);

// An http or https URL. When the engine does not tell the frame of such a navigation, it is let
// through and answered once the main frame is seen loading it: a frame inside a page may show a
// web page, the main frame never does.
bool webURL(std::string_view url);

// Load failures that are not worth the offline page: a cancelled load, a load interrupted by a
// policy decision, a load a plug-in takes over. domain is the error domain's name.
bool failureIgnored(std::string_view domain, int code);
