/*
 * Checks the texts the player sees outside the game: the stop and update pages, the banner, the
 * scripts and log lines of the launcher, and the built-in launcher and offline documents.
 * Paragraphs are checked alone first and then looked for inside the finished pages, which are
 * filled from a template with five numbered slots. Values that go into JavaScript travel as JSON,
 * so most of the script checks are about escaping and number format.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/settings.h"
#include "locale_scope.h"
#include "notices/banner_text.h"
#include "notices/launcher.h"
#include "notices/notice_page.h"
#include "resources/resources.h"

namespace shell {

namespace {

// The parse result is dereferenced at once, so the text must be well-formed JSON; the wrong shapes
// under test, such as an array, still parse.
util::JsonDocument section(const char* json) { return *util::JsonParse(json); }

// Moves on by one character after each match, so overlapping matches count: "{{{" holds "{{"
// twice.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Notices, StopParagraphsByReason) {
  // The text for a failed seal is also the fallback: no reason at all and an unknown reason both
  // end up here, so a stop page always has an explanation.
  const std::string seal =
      "This isn't the real Kavro: Vantor's seal didn't check out. The connection may be tampered with, so Kavro "
      "stopped here.";
  EXPECT_EQ(
      notices::stopParagraph("rollback"),
      "The world sent an older release than one this computer already played. That isn't how the real Kavro works, "
      "so Kavro stopped here.");
  EXPECT_EQ(notices::stopParagraph("page"),
            "A page of the game didn't match Vantor's seal, so Kavro didn't open it. The connection may be tampered "
            "with.");
  EXPECT_EQ(notices::stopParagraph("seal"), seal);
  EXPECT_EQ(notices::stopParagraph(std::nullopt), seal);
  EXPECT_EQ(notices::stopParagraph("anything else"), seal);
}

TEST(Notices, UpdateNeededParagraphNamesTheNewVersionWhenTheSectionHasOne) {
  struct Case {
    const char* shell;
    std::string paragraph;
  };
  const std::string head = "This Kavro (" + std::string(config::KavroAppVersion) + ") is too old to play now. ";
  // latest is used only if it is a string in an object. The number 13, a missing member and an
  // array all lead to the general wording, and the paragraph still opens with the running version.
  const Case cases[] = {
      {R"({"latest":"1.3","min":"1.3"})", head + "Kavro 1.3 is ready. It takes a minute."},
      {R"({})", head + "The new one is ready. It takes a minute."},
      {R"({"latest":13})", head + "The new one is ready. It takes a minute."},
      {R"([])", head + "The new one is ready. It takes a minute."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    EXPECT_EQ(notices::updateNeededParagraph(section(c.shell)), c.paragraph);
  }
}

TEST(Notices, TemplateSlotsAreFilledInOrderAndOnce) {
  EXPECT_EQ(notices::fillNotice("a{{1}}b{{2}}c{{3}}d{{4}}e{{5}}f", "1", "2", "3", "4", "5"), "a1b2c3d4e5f");
  // Text put into a slot is never read as a slot.
  EXPECT_EQ(notices::fillNotice("{{1}}|{{2}}|{{3}}|{{4}}|{{5}}", "{{2}}", "x", "{{4}}", "y", "z"), "{{2}}|x|{{4}}|y|z");
}

TEST(Notices, StopAndUpdateNeededPagesCarryTheirColoursTextsAndButtons) {
  // Any reason would do for the layout; this one shows that the reason reaches the paragraph.
  std::string stop = notices::stopPage("rollback");
  EXPECT_NE(stop.find("#3a1712"), std::string::npos);
  EXPECT_NE(stop.find("#ffb36b"), std::string::npos);
  EXPECT_NE(stop.find("<h2>Vantor's seal didn't hold</h2>"), std::string::npos);
  EXPECT_NE(stop.find(notices::stopParagraph("rollback")), std::string::npos);
  // The data-op values here and on the update page, recheck, site and update, are op names that
  // routeMessage accepts from pages that are not the game's own. Renaming one means changing both
  // sides.
  EXPECT_NE(stop.find(R"(<button class="go" data-op="recheck">Try again</button>)"), std::string::npos);
  EXPECT_NE(
      stop.find(R"(<button data-op="site">Open )" + std::string(config::KavroSiteDomain) + " in the browser</button>"),
      std::string::npos);
  // No opening braces left means that each slot of the template was filled.
  EXPECT_EQ(count(stop, "{{"), 0u);
  // The empty paragraph is where the script from noticeMessageScript puts its text, found by the
  // id m.
  EXPECT_NE(stop.find(R"(<p id="m"></p>)"), std::string::npos);

  std::string needed = notices::updateNeededPage(section(R"({"latest":"1.3"})"));
  EXPECT_NE(needed.find("#17311a"), std::string::npos);
  EXPECT_NE(needed.find("#7dff6a"), std::string::npos);
  EXPECT_NE(needed.find("<h2>Update needed</h2>"), std::string::npos);
  EXPECT_NE(needed.find("Kavro 1.3 is ready."), std::string::npos);
  EXPECT_NE(needed.find(R"(<button class="go" data-op="update">Install the new Kavro</button>)"), std::string::npos);
  EXPECT_NE(needed.find(R"(<button data-op="site">Open )" + std::string(config::KavroSiteDomain) + "</button>"),
            std::string::npos);
  EXPECT_EQ(count(needed, "{{"), 0u);
}

TEST(Notices, BannerShowsUpdateDataClockInOrder) {
  struct Case {
    // The map hands out its keys as clock, data, update, while the banner shows update, data,
    // clock, so the order can't come from walking the map.
    std::map<std::string, std::string> notes;
    std::string text;
    bool updateButton;
    bool visible;
  };
  // The separator stands only between notes that are shown: update and clock without data give one
  // dot, not two.
  const std::string dot = "   \u00b7   ";
  // A note under another name adds no text, and if it is the only one the banner stays hidden. The
  // button follows the update note alone.
  const Case cases[] = {
      {{}, "", false, false},
      {{{"clock", "C"}, {"update", "U"}}, "U" + dot + "C", true, true},
      {{{"clock", "C"}}, "C", false, true},
      {{{"data", "D"}, {"clock", "C"}, {"update", "U"}}, "U" + dot + "D" + dot + "C", true, true},
      {{{"data", "D"}, {"other", "O"}}, "D", false, true},
      {{{"other", "O"}}, "", false, false},
  };
  for (const auto& c : cases) {
    notices::BannerState state = notices::bannerFor(c.notes);
    EXPECT_EQ(state.text, c.text);
    EXPECT_EQ(state.updateButton, c.updateButton);
    EXPECT_EQ(state.visible, c.visible);
  }
}

// The progress goes into the script with a decimal point under every locale: with a decimal
// comma the page would read four arguments, and Play would never be enabled.
TEST(Notices, LauncherStatusTravelsAsAOneElementArray) {
  for (const char* locale : kPlayerLocales) {
    LocaleScope scope(locale);
    // Ends the test at once, since going on without the locale would check the number format under
    // the wrong one.
    ASSERT_TRUE(scope.ok()) << locale << " is not installed (tools/install-deps generates it)";
    SCOPED_TRACE(locale);
    // The text is an array element read back with [0], so JSON escaping also serves as the
    // JavaScript quoting. The progress is written with six decimals, 0.25 as 0.250000, and a
    // missing text becomes an empty string.
    EXPECT_EQ(notices::launcherStatusScript("Kavro is up to date.", -1, true),
              R"(window.launcher&&launcher.status(["Kavro is up to date."][0],-1.000000,true))");
    EXPECT_EQ(notices::launcherStatusScript("Getting the new Kavro\u2026", 0.25, false),
              "window.launcher&&launcher.status([\"Getting the new Kavro\u2026\"][0],0.250000,false)");
    EXPECT_EQ(notices::launcherStatusScript(std::nullopt, 1, false),
              R"(window.launcher&&launcher.status([""][0],1.000000,false))");
    EXPECT_EQ(notices::launcherStatusScript("say \"hi\" \\ \n</script>", 0.5, true),
              R"(window.launcher&&launcher.status(["say \"hi\" \\ \n</script>"][0],0.500000,true))");
  }
  // The explicit length of 3 is needed, because a string built from the bare literal would end at
  // the zero byte and the escape would go untested.
  EXPECT_EQ(notices::oneElementArray(std::string("a\0b", 3)), R"(["a\u0000b"])");
}

TEST(Notices, LauncherEventLineAndNoticeMessageScript) {
  // The word ready and the colon appear only with the flag set; a missing text leaves the bare
  // prefix with its trailing space.
  EXPECT_EQ(notices::launcherEventLine("Kavro is up to date.", true), "launcher ready: Kavro is up to date.");
  EXPECT_EQ(notices::launcherEventLine("Downloading\u2026", false), "launcher Downloading\u2026");
  EXPECT_EQ(notices::launcherEventLine(std::nullopt, false), "launcher ");
  // The empty object after || lets the script run without an error on a page that has no element
  // m.
  EXPECT_EQ(notices::noticeMessageScript("Still 'not' \"it\""),
            R"((document.getElementById('m')||{}).textContent=["Still 'not' \"it\""][0])");
}

// What the launcher does with news and status is checked end to end; here, its texts as built.
TEST(Notices, LauncherDocumentHasItsTextsAndTheBuildsVersion) {
  const std::string page(resources::launcherHtml);
  // The angle brackets on both sides pin the whole text of the element, so a longer version such
  // as one with a suffix would not match.
  const std::string version = ">Kavro for Linux " + std::string(config::KavroAppVersion) + "<";
  for (const std::string& part : {std::string("<title>Kavro</title>"), std::string(">KAVRO<"), version,
                                  std::string("id=\"st\">Checking for the new Kavro\u2026<"),
                                  std::string(R"(id="nx">Updates come out every Tuesday at 11 PM Eastern.<)"),
                                  std::string(R"(<button id="play" disabled>Play</button>)")}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(Notices, OfflinePageHasItsTexts) {
  const std::string page(resources::offlineHtml);
  // Fragments are looked for one by one, so markup between them can change without breaking the
  // test, while a change in wording can't go unnoticed.
  for (const char* part :
       {"<title>Kavro</title>", ">KAVRO<",
        ">The Kavro world isn't answering right now. Kavro is online only: this window joins the "
        "moment it's back.<",
        "id=\"s\">Looking for the world\u2026<", ">Try again</button>", "\u2303\u2318F</kbd> full screen<"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

}  // namespace shell
