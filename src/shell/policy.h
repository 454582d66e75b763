#pragma once
// Which URLs are the game's own, the in-app form of an address and popup sizes, as plain
// functions of plain values. Where a navigation goes is navigation.h's.
#include <optional>
#include <string>
#include <string_view>

#include "window/web_events.h"

namespace shell {

// The lower-cased host of the server URL ("" when it has none).
std::string serverHostOf(std::string_view server);

// kavro-app on KavroHost, or http/https on the server's host, KavroSiteDomain or KavroHost.
bool ours(std::string_view url, std::string_view serverHost);
// The in-app URL with the same percent-encoded path ("/" when empty), query and fragment.
std::string inApp(std::string_view url);

// The page's width and height when given, else 520 × 720; then at least 360 × 420.
window::WindowSize popupSize(std::optional<int> width, std::optional<int> height);

}  // namespace shell
