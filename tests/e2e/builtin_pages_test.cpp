// The built-in launcher and offline documents, as built into the program, run in a frame of a
// game page against kavro-world: the shell's self-test runs only outside them, and a frame lets
// the page read them while their scripts work.
#include <string>

#include "page_fixture.h"
#include "resources/resources.h"

namespace e2e {
namespace {

using BuiltInPages = PageTest;

// Pasted in front of each test's own script. until polls every 50 ms for at most 400 turns, about
// 20 seconds, and answers the condition's last value instead of throwing, so a wait that runs out
// lets the script go on. loaded compares the address too, because a new frame first holds an empty
// document that can already be "complete".
const std::string kFrameTools = R"(
    const turn = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));
    const until = async (done) => {
      for (let i = 0; i < 400 && !done(); i++) await turn(50);
      return done();
    };
    const frame = document.querySelector("iframe");
    const loaded = () => frame.contentDocument?.URL === frame.src && frame.contentDocument.readyState === "complete";
    if (!(await until(loaded))) throw new Error("the frame did not load");
    const page = frame.contentDocument;
)";

// Seven items go in, so that a list cut at five differs from one that shows everything, and each
// title carries a tag that would become an element if the page parsed it.
TEST_F(BuiltInPages, TheLauncherListsTheFirstFiveNewsItemsAsPlainText) {
  std::string items;
  for (int i = 1; i <= 7; ++i) {
    if (i > 1) items += ",";
    std::string n = std::to_string(i);
    // For i = 2 this appends {"date": "June 2", "title": "<i>Item 2</i>", "text": "Text 2"} after
    // a comma.
    items += R"({"date": "June )" + n + R"(", "title": "<i>Item )" + n + R"(</i>", "text": "Text )" + n + R"("})";
  }
  // The script runs in index.html and reaches into the launcher's frame, which it may do because
  // both pages come from the same origin. It waits for the first article, joins the text of each
  // article's children with "|", then calls status twice and takes a snapshot after each call. The
  // object it returns is what the checks below read.
  auto result = play({.pages = {{"launcher.html", std::string(resources::launcherHtml)},
                                {"index.html", checkPage(kFrameTools + R"(
    await until(() => page.querySelectorAll("#news article").length > 0);
    const news = [...page.querySelectorAll("#news article")].map((article) =>
      [...article.children].map((part) => part.textContent).join("|"));
    const italic = page.querySelectorAll("#news i").length;
    const next = page.getElementById("nx").textContent;
    // The shell's status reaches the page through launcher.status(text, progress, ready).
    frame.contentWindow.launcher.status("Getting the new Kavro…", 0.25, false);
    const getting = {text: page.getElementById("st").textContent, bar: !page.querySelector(".track").hidden,
                     width: page.getElementById("pr").style.width, play: !page.getElementById("play").disabled};
    frame.contentWindow.launcher.status("Kavro is up to date.", -1, true);
    const ready = {text: page.getElementById("st").textContent, bar: !page.querySelector(".track").hidden,
                   play: !page.getElementById("play").disabled};
    return {news, italic, next, getting, ready};
  )",
                                                         R"(<iframe src="/launcher.html"></iframe>)")}},
                      .news = R"({"next_text": "Friday at noon", "items": [)" + items + "]}"},
                     false);
  ASSERT_TRUE(result) << transcript();
  const std::string text = util::JsonWrite(*result);
  const util::JsonValue* news = util::JsonArray(*result, "news");
  ASSERT_NE(news, nullptr) << text;
  // textContent gives text without any markup that was parsed, so the literal <i> in these strings
  // shows that the tags stayed characters; items 6 and 7 must be absent.
  EXPECT_EQ(util::JsonWrite(*news),
            R"(["June 1|<i>Item 1</i>|Text 1","June 2|<i>Item 2</i>|Text 2","June 3|<i>Item 3</i>|Text 3",)"
            R"("June 4|<i>Item 4</i>|Text 4","June 5|<i>Item 5</i>|Text 5"])")
      << "the first five, in order";
  // Counts real i elements under the list, the other half of the same check.
  EXPECT_EQ(util::JsonNumber(*result, "italic"), 0) << "markup in news is shown as text";
  EXPECT_EQ(util::JsonString(*result, "next"), std::string_view("Next update: Friday at noon."));
  // At least one, since how often the page asks is not the point here.
  EXPECT_GE(world_->requests("/api/news"), 1);

  const util::JsonValue* getting = util::JsonObject(*result, "getting");
  ASSERT_NE(getting, nullptr) << text;
  EXPECT_EQ(util::JsonString(*getting, "text"), std::string_view("Getting the new Kavro\u2026"));
  EXPECT_EQ(util::JsonBool(*getting, "bar"), true);
  // The progress of 0.25 given to status, as the bar's width.
  EXPECT_EQ(util::JsonString(*getting, "width"), std::string_view("25%"));
  EXPECT_EQ(util::JsonBool(*getting, "play"), false);
  const util::JsonValue* ready = util::JsonObject(*result, "ready");
  ASSERT_NE(ready, nullptr) << text;
  EXPECT_EQ(util::JsonString(*ready, "text"), std::string_view("Kavro is up to date."));
  // The second status call passed -1 as its progress, which has to hide the track that 0.25 had
  // shown.
  EXPECT_EQ(util::JsonBool(*ready, "bar"), false) << "no progress bar without progress";
  EXPECT_EQ(util::JsonBool(*ready, "play"), true);
}

TEST_F(BuiltInPages, TheOfflinePageCountsItsChecks) {
  // The text found once the frame has loaded is the first entry, so the page must still show its
  // opening words then; the observer adds the text after each later change. It watches child nodes
  // and character data, so it notices both a replaced text node and one edited in place. Further
  // checks may land before the next poll, hence the cut to three.
  auto result = play({.pages = {{"offline.html", std::string(resources::offlineHtml)},
                                {"index.html", checkPage(kFrameTools + R"(
    const status = page.getElementById("s");
    const seen = [status.textContent];
    new MutationObserver(() => seen.push(status.textContent))
      .observe(status, {childList: true, characterData: true, subtree: true});
    await until(() => seen.length >= 3);
    return {seen: seen.slice(0, 3)};
  )",
                                                         R"(<iframe src="/offline.html"></iframe>)")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  const util::JsonValue* seen = util::JsonArray(*result, "seen");
  ASSERT_NE(seen, nullptr) << util::JsonWrite(*result);
  // Two counted checks are needed to see both the singular "1 time" and the plural "2 times". If
  // the wait ran out, the list is shorter and the comparison fails here.
  EXPECT_EQ(util::JsonWrite(*seen),
            "[\"Looking for the world\u2026\",\"Still looking for the world \u00b7 checked 1 time\","
            "\"Still looking for the world \u00b7 checked 2 times\"]");
}

}  // namespace
}  // namespace e2e
