#pragma once
// Which URLs are the game's own, and the web view's navigation, response and failure questions,
// as plain functions of plain values.
#include <optional>
#include <string>
#include <string_view>

#include "window/web_events.h"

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

// A popup's navigations are allowed. The main view's is judged once its frame is known: about,
// data and blob go; the app scheme goes when own and neither stopped nor blocked; any other
// address is cancelled and then loaded in the app when own, else handed to the browser. One whose
// frame the engine does not name goes, unless it is the game's own while stopped or blocked.
NavigationDecision decideNavigation(const platform::NavigationAction& action, bool stopped, bool blocked,
                                    std::string_view serverHost);

struct ResponseDecision {
  bool allow = false;
  std::optional<std::string> openOutside;  // the browser downloads it
};

struct NewWindowDecision {
  bool popup = false;
  std::optional<std::string> openOutside;  // the browser opens it; no window is made
};

// A link activation to a URL that is not own goes to the browser (nothing when there is no URL);
// every other request gets a popup window.
NewWindowDecision decideNewWindow(const platform::NewWindowRequest& request, std::string_view serverHost);

// The page's width and height when given, else 520 × 720; then at least 360 × 420.
platform::WindowSize popupSize(std::optional<int> width, std::optional<int> height);

ResponseDecision decideResponse(const platform::NavigationResponse& response, std::string_view server);

// Load failures that are not worth the offline page: a cancelled load, a load interrupted by a
// policy decision, a load a plug-in takes over. domain is the error domain's name.
bool failureIgnored(std::string_view domain, int code);
