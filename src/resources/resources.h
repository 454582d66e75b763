#pragma once
// The documents and scripts built into the program from resources/.
#include <string_view>

namespace resources {
extern const std::string_view launcherHtml;  // launcher.html, with the build's version
extern const std::string_view offlineHtml;   // offline.html
extern const std::string_view noticeHtml;    // notice.html: the template with slots {{1}} to {{5}}
extern const std::string_view refusalHtml;   // refusal.html: a sealed page that failed its digest twice
extern const std::string_view bridgeJs;      // bridge.js: page world, top frame, with the build's version
extern const std::string_view relayJs;       // relay.js: the shell's world, top frame
extern const std::string_view guardJs;       // guard.js.in with guard/*.js joined in: page world, every frame
extern const std::string_view selftestJs;    // selftest.js: the self-test probe expression
extern const std::string_view rendererJs;    // renderer.js: the page's WebGL renderer, as text
}  // namespace resources
