#pragma once
// Pages that check something in the real web view and report it by loading "/done?" followed by
// their result as percent-encoded JSON; the self-test line of that page carries it back.
#include <glib.h>

#include <string>

#include "e2e_fixture.h"

namespace e2e {

inline const std::string kDonePage = "<!doctype html><title>Done</title><body>done</body>";

// A page whose script (an async function body) returns the result object.
inline std::string checkPage(const std::string& body, const std::string& markup = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Check</title></head><body>" + markup +
         "<script>\n(async () => {\n" + body +
         "\n})().catch((e) => ({error: String(e)})).then((result) => {\n"
         "  location.href = \"/done?\" + encodeURIComponent(JSON.stringify(result));\n});\n</script></body></html>";
}

class PageTest : public ShellTest {
 protected:
  explicit PageTest(Desktop::Session session = Desktop::Session::X11) : ShellTest(session) {}

  // Serves the pages, plays once the launcher is ready and the world's data is saved, and
  // answers the result the check page reported.
  std::optional<util::JsonDocument> play(WorldSource source, bool waitForData = true) {
    if (!start(std::move(source), waitForData)) return std::nullopt;
    return result();
  }

  // Serves the pages and presses Enter on the launcher.
  bool start(WorldSource source, bool waitForData) {
    source.pages.emplace("done.html", kDonePage);
    serve(source);
    shell_ = launch({.stay = true});
    if (!shell_->event("launcher ready: Kavro is up to date.", 30) || !shell_->launcherLoaded()) return false;
    if (waitForData && !shell_->event("note data: Kavro's world is saved", 60)) return false;
    shell_->key("Return");
    return true;
  }

  // The result of the check page.
  std::optional<util::JsonDocument> result() {
    auto done = shell_->selfTest(kApp + "/done?", 60);
    if (!done) return std::nullopt;
    std::string href = text(*done, "href");
    gchar* decoded = g_uri_unescape_string(href.substr(href.find('?') + 1).c_str(), nullptr);
    std::string json = decoded ? decoded : "";
    g_free(decoded);
    return util::JsonParseObject(json);
  }

  std::string transcript() const { return shell_ ? shell_->transcript() : std::string(); }

  std::unique_ptr<ShellRun> shell_;
};

}  // namespace e2e
