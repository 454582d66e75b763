/*
 * Checks how a parsed update section turns into text for the player: the page must escape the
 * version, and the note must fall back to "newer" when no string version is there.
 */
#include <gtest/gtest.h>

#include <string>

#include "notices/banner_text.h"
#include "notices/notice_page.h"
#include "util/json.h"

namespace shell {

namespace {

// The result is dereferenced unchecked, so json must be valid JSON.
util::JsonDocument section(const char* json) { return *util::JsonParse(json); }

}  // namespace

TEST(UpdateTexts, TheServersVersionIsShownAsTextNeverAsMarkup) {
  std::string page = notices::updateNeededPage(section(R"({"latest":"<img src=x onerror=alert(1)>&\"'"})"));
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("Kavro &lt;img src=x onerror=alert(1)&gt;&amp;&quot;&apos; is ready."), std::string::npos);
}

TEST(UpdateTexts, TheBannerNoteNamesTheNewVersionOrSaysNewer) {
  struct Case {
    const char* shell;
    const char* note;
  };
  // A number for latest and an array in place of the object both count as having no version.
  const Case cases[] = {
      {R"({"latest":"1.3"})", "A new Kavro (1.3) is ready."},
      {R"({})", "A new Kavro (newer) is ready."},
      {R"({"latest":13})", "A new Kavro (newer) is ready."},
      {R"([])", "A new Kavro (newer) is ready."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    EXPECT_EQ(notices::updateReadyNote(section(c.shell)), c.note);
  }
}

}  // namespace shell
