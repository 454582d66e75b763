// The page guard in the real web view: bodies it cannot read are reported, not lost in silence,
// and the blob: URLs it makes for media sources live as long as their elements hold them.
#include <string>
#include <vector>

#include "page_fixture.h"

namespace e2e {
namespace {

using Guard = PageTest;

// Helpers for the check pages: wait a bounded number of turns for a condition.
const std::string kUntil = R"(
    const turn = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));
    const until = async (done) => {
      for (let i = 0; i < 200 && !(await done()); i++) await turn(50);
      return done();
    };
)";

// Copies the named array in its order. A member that is missing or not an array gives an empty
// list, so a caller checks the size before relying on the contents.
std::vector<std::string> strings(const util::JsonDocument& result, const char* member) {
  std::vector<std::string> found;
  const util::JsonValue* array = util::JsonArray(result, member);
  if (!array) return found;
  // An item that is not a string still takes a place in the list, so the size stays the number of
  // items the page returned.
  for (const auto& item : array->GetArray()) found.emplace_back(item.IsString() ? item.GetString() : "");
  return found;
}

TEST_F(Guard, AnUnreadableBodyIsReportedWithItsAddressAndNotSent) {
  // The console.warn wrapper goes in before the first request, so no report is missed, and it
  // still passes each one on to the real console. The wait for four warnings is bounded: 200 turns
  // of 50 ms, about 10 s. If fewer come, the script goes on and returns what it has, and the count
  // below fails with the warnings in its message instead of the page hanging.
  auto result = play({.pages = {{"index.html", checkPage(kUntil + R"(
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => {
      warnings.push(args.map(String).join(" "));
      warn.apply(console, args);
    };
    // A Blob whose bytes cannot be read, like a chosen file that is gone from the disk.
    class Unreadable extends Blob {
      arrayBuffer() { return Promise.reject(new DOMException("the file is gone", "NotReadableError")); }
    }
    let fetchFailed = false;
    try {
      await fetch("/api/lost-fetch", {method: "POST", body: new Unreadable(["x"])});
    } catch (error) {
      fetchFailed = true;
    }
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/lost-xhr");
    xhr.send(new Unreadable(["x"]));
    const beaconTaken = navigator.sendBeacon("/api/lost-beacon", new Unreadable(["x"]));
    new Audio("/soundtrack/missing.wav");
    await until(() => warnings.length >= 4);
    // A readable body after them still goes whole.
    const status = (await fetch("/api/readable", {method: "POST", body: new Blob(["fine"])})).status;
    return {warnings, fetchFailed, beaconTaken, status};
  )")}}},
                     false);
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonBool(*result, "fetchFailed"), true) << "the page's fetch fails rather than hangs";
  // sendBeacon answers at once, before the rejected read can be known, so true here goes together
  // with a warning and no request. Only those two tell that the body was lost.
  EXPECT_EQ(util::JsonBool(*result, "beaconTaken"), true);
  auto warnings = strings(*result, "warnings");
  // Three request bodies and one media source make four. The list is returned after the readable
  // request has finished, so an extra warning that came in the meantime would be counted too.
  ASSERT_EQ(warnings.size(), 4u) << util::JsonWrite(*result);
  for (const char* path : {"/api/lost-fetch", "/api/lost-xhr", "/api/lost-beacon"}) {
    // The comma closes the address, so a report about a longer address that merely begins with
    // this path does not match.
    std::string report = "could not read the body of a request to " + kApp + path + ",";
    bool reported = false;
    // The reads fail independently of each other, so no order is assumed: a report may be any of
    // the four warnings.
    for (const auto& warning : warnings) reported = reported || warning.find(report) != std::string::npos;
    EXPECT_TRUE(reported) << report << " in " << util::JsonWrite(*result);
    // The page has already had its answer to a later request by now, so a zero here is not just a
    // count taken too early.
    EXPECT_EQ(world_->requests(path), 0) << path << " was not sent";
  }
  // The fourth warning comes from the Audio element, not from a request body, and has its own
  // wording, so it is looked for apart from the three above.
  bool mediaReported = false;
  for (const auto& warning : warnings) {
    if (warning.find("could not fetch the media source " + kApp + "/soundtrack/missing.wav") != std::string::npos) {
      mediaReported = true;
    }
  }
  EXPECT_TRUE(mediaReported) << util::JsonWrite(*result);
  // What counts is the body the world received, not the status the page saw.
  auto readable = world_->lastRequest("/api/readable");
  ASSERT_TRUE(readable) << util::JsonWrite(*result);
  EXPECT_EQ(readable->body, "fine");
}

// Whether a blob: URL still gives its bytes is what tells a revoked one.
// Disabled in the suite: now and then the engine's media player never settles and the page's
// script never answers (seen once in eight runs, also alone on the display); run it by hand with
// --gtest_also_run_disabled_tests until that hang is understood.
TEST_F(Guard, DISABLED_AMediaBlobUrlIsRevokedOnceItsElementLetsGoOfIt) {
  // Each step stores its finding in result as soon as it has it. alive() gives false only when the
  // fetch or the read of its bytes fails. A fetch with no answer in 10 s throws instead, so a
  // stuck engine is not taken for a revoked URL. Steps that take an element out or move it wait
  // one turn before looking, while emptied and loadedAgain poll, as their URL may go later.
  auto result = play({.pages = {{"index.html", checkPage(kUntil + R"(
    const sound = "/soundtrack/theme.wav";
    const alive = async (url) => {
      const read = fetch(url).then((response) => response.arrayBuffer()).then(() => true, () => false);
      const answer = await Promise.race([read, turn(10000).then(() => "no answer")]);
      if (answer === "no answer") throw new Error("no answer for " + url);
      return answer;
    };
    // The element's blob: URL once in place (another than `before`, when given).
    const blobOf = async (element, before = null) => {
      const current = () => element.getAttribute("src") || "";
      if (!(await until(() => current().startsWith("blob:") && current() !== before))) throw new Error("no blob: URL");
      return current();
    };
    const loaded = async (element) => {
      if (!(await until(() => element.readyState >= 1))) throw new Error("never loaded: " + element.error?.code);
    };
    const inDocument = (src) => {
      const audio = document.createElement("audio");
      audio.src = src;
      document.body.append(audio);
      return audio;
    };
    const result = {};
    // What was found before a step failed comes back with the failure.
    try {
      const removed = inDocument(sound);
      const removedUrl = await blobOf(removed);
      result.removedBefore = await alive(removedUrl);
      removed.remove();
      await turn();
      result.removedAfter = await alive(removedUrl);
      document.body.append(removed);
      result.putBack = await alive(await blobOf(removed, removedUrl));

      const moved = inDocument(sound);
      const movedUrl = await blobOf(moved);
      document.getElementById("shelf").append(moved);
      await turn();
      result.moved = await alive(movedUrl);

      const changed = new Audio(sound);
      const firstUrl = await blobOf(changed);
      // Another address of the same sound: a picture here would leave the engine stuck on leaving the page.
      changed.src = sound + "?again";
      const secondUrl = await blobOf(changed, firstUrl);
      result.changedOld = await alive(firstUrl);
      result.changedNew = await alive(secondUrl);

      const emptied = new Audio(sound);
      const emptiedUrl = await blobOf(emptied);
      await loaded(emptied);
      emptied.src = "";
      result.emptiedSrc = emptied.getAttribute("src");
      result.emptied = !(await until(async () => !(await alive(emptiedUrl))));

      // A media element goes on playing what it loaded when its src attribute is taken away, until it loads again.
      const playing = inDocument(sound);
      const playingUrl = await blobOf(playing);
      await loaded(playing);
      playing.removeAttribute("src");
      await turn();
      result.attributeGone = await alive(playingUrl);
      playing.load();
      result.loadedAgain = !(await until(async () => !(await alive(playingUrl))));

      const withSource = document.createElement("audio");
      const source = document.createElement("source");
      source.src = sound;
      withSource.append(source);
      document.body.append(withSource);
      const sourceUrl = await blobOf(source);
      result.sourceBefore = await alive(sourceUrl);
      withSource.remove();
      await turn();
      result.sourceAfter = await alive(sourceUrl);
    } catch (error) {
      result.error = String(error);
    }
    return result;
  )",
                                                         R"(<div id="shelf"></div>)")}}});
  ASSERT_TRUE(result) << transcript();
  // Written out once for all the messages below. When a step threw, this text also holds its
  // error, which explains why later members are absent.
  const std::string text = util::JsonWrite(*result);
  struct Case {
    const char* member;
    bool alive;
  };
  // True means the URL still gave its bytes. For emptied and loadedAgain the page negates the
  // wait: once alive() turns false, until() returns true and the member is false. A URL that
  // outlives all the tries makes it true, which fails here.
  const Case cases[] = {
      {"removedBefore", true}, {"removedAfter", false}, {"putBack", true},      {"moved", true},
      {"changedOld", false},   {"changedNew", true},    {"emptied", false},     {"attributeGone", true},
      {"loadedAgain", false},  {"sourceBefore", true},  {"sourceAfter", false},
  };
  // EXPECT keeps the loop going after a mismatch, so one run shows every member that differs.
  for (const auto& c : cases) EXPECT_EQ(util::JsonBool(*result, c.member), c.alive) << c.member << " in " << text;
  // The page reads this attribute straight after the assignment, before it waits for the old URL
  // to go, so it shows what the element held at that moment.
  EXPECT_EQ(util::JsonString(*result, "emptiedSrc"), std::string_view("")) << "a blank source is left blank: " << text;
}

}  // namespace
}  // namespace e2e
