#pragma once
// Whose document a request of the app scheme comes from. The app scheme serves the game's own
// origin only: it grants no other origin anything (no Access-Control-Allow-Origin), and a request
// known to come from another origin's document is refused before it reaches the disk or the server.
#include <string_view>

#include "window/scheme_task.h"

namespace handler {

// The URL (or serialized origin) is on the app scheme and KavroHost, with no port; a blob: URL by
// the URL it wraps.
bool isAppOrigin(std::string_view url);

// Its Origin header names another origin ("null" included); without that header, its main
// document is another origin's (a popup showing a foreign page: about: documents are their
// opener's), or its Referer is, unless the request loads that main document itself.
bool fromAnotherOrigin(const window::SchemeRequest& request);

}  // namespace handler
