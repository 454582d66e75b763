/*
 * Checks the decision taken for each navigation a view asks about: load it, refuse it, load it in
 * the app under another address, or hand it to the browser. decide takes a book, a navigation and
 * the surroundings, and returns the decision with an updated book, which the caller must pass to
 * the next call. The first test fixes single decisions with an empty book, the second follows the
 * book through time, and the last drives random sequences and checks the rules after each step.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/url.h"
#include "shell/shell_state.h"

namespace shell {

namespace {

using shell::navigation::Decision;
using shell::navigation::Hook;
using shell::navigation::Navigation;
using shell::navigation::Verdict;
using window::NavigationTarget;

// The game under its app scheme and under https, on the same host. Rows that stay in the app start
// from the second form and expect the first.
const std::string app = std::string(config::KavroScheme) + "://" + config::KavroHost;
const std::string site = std::string("https://") + config::KavroHost;
constexpr const char* kServer = "http://127.0.0.1:8931/";
constexpr const char* kServerHost = "127.0.0.1";

// held is true while the game's own pages must not load, for example behind a stop page. The fixed
// default time does for the table, where the empty book holds no earlier start to measure it
// against.
shell::navigation::Where where(bool held, double now = 1000) { return {held, kServerHost, kServer, now}; }

// Leaves mainView and download at their defaults. The shared default id is harmless in the table,
// since each row is judged with an empty book; tests that keep a book must set ids themselves.
Navigation asked(Hook hook, NavigationTarget target, std::string url, bool gesture, uint64_t id = 1) {
  Navigation navigation;
  navigation.hook = hook;
  navigation.target = target;
  navigation.url = std::move(url);
  navigation.gesture = gesture;
  navigation.id = id;
  return navigation;
}

Navigation link(std::string url, bool gesture) {
  return asked(Hook::Action, NavigationTarget::MainFrame, std::move(url), gesture);
}
Navigation anyFrame(std::string url, bool gesture = false) {
  return asked(Hook::Action, NavigationTarget::AnyFrame, std::move(url), gesture);
}
Navigation newWindow(std::string url, bool gesture) {
  return asked(Hook::Action, NavigationTarget::NewWindow, std::move(url), gesture);
}
Navigation hook(Hook which, std::string url, bool gesture) {
  return asked(which, NavigationTarget::MainFrame, std::move(url), gesture);
}
// A download shows itself only at the response, so the flag goes with that hook.
Navigation download(std::string url, bool gesture) {
  Navigation navigation = hook(Hook::Response, std::move(url), gesture);
  navigation.download = true;
  return navigation;
}

Decision load() { return {Verdict::Load, ""}; }
Decision refuse() { return {Verdict::Refuse, ""}; }
// The address in the decision is the one to open, which can differ from the one asked for; load
// and refuse are expected with an empty one.
Decision inApp(std::string url) { return {Verdict::LoadInApp, std::move(url)}; }
Decision browser(std::string url) { return {Verdict::Browser, std::move(url)}; }

}  // namespace

// The rows a reader should see; the property test below checks the rules over every sequence.
TEST(Navigation, EveryHookOfEveryViewIsDecidedByTheSameRules) {
  struct Case {
    const char* name;
    Navigation navigation;
    bool held;
    Decision expected;
  };
  const Case cases[] = {
      // The engine's question that names no frame: judged again at the main frame's start.
      {"a frame's web page", anyFrame("https://video.example/embed"), false, load()},
      {"a frame's zoommtg link", anyFrame("zoommtg://zoom.us/join?confno=1"), false, load()},
      {"the game's own while the stop page holds", anyFrame(app + "/x"), true, refuse()},
      {"the game's site while the stop page holds", anyFrame(site + "/play"), true, refuse()},
      {"another app host while held", anyFrame(std::string(config::KavroScheme) + "://other.example/"), true, refuse()},
      {"a web page while held", anyFrame("https://video.example/embed"), true, load()},
      // What always loads, and the game's own.
      {"about", link("about:blank", false), true, load()},
      {"data, any case", link("DATA:text/html,x", false), true, load()},
      {"blob", hook(Hook::Started, "blob:" + app + "/1", false), false, load()},
      {"an own page", link(app + "/play", false), false, load()},
      {"an own page while held", hook(Hook::Started, app + "/play", false), true, refuse()},
      {"another app host", link(std::string(config::KavroScheme) + "://other.example/", true), false, refuse()},
      {"the game's site stays in the app", link(site + "/news?id=3#top", false), false, inApp(app + "/news?id=3#top")},
      {"the server's address stays in the app", hook(Hook::Started, "http://127.0.0.1:9/play", false), false,
       inApp(app + "/play")},
      {"the game's site while held", link(site + "/", true), true, refuse()},
      // Leaving the window: only for the player's gesture, and only to the browser or mail.
      {"the player's click on a web link", link("https://elsewhere.example/a", true), false,
       browser("https://elsewhere.example/a")},
      {"a script's click on a web link", link("https://elsewhere.example/a", false), false, refuse()},
      {"a script's location = https", hook(Hook::Started, "https://elsewhere.example/", false), false, refuse()},
      {"the player's click, seen at the start", hook(Hook::Started, "https://elsewhere.example/", true), false,
       browser("https://elsewhere.example/")},
      {"a script's redirect to a web page", hook(Hook::Response, "https://elsewhere.example/", false), false, refuse()},
      {"the player's mailto", link("mailto:a@b.example", true), false, browser("mailto:a@b.example")},
      {"a script's mailto, failing to load", hook(Hook::Failed, "mailto:a@b.example", false), false, refuse()},
      {"the player's zoommtg link", link("zoommtg://zoom.us/join?confno=1", true), false, refuse()},
      {"a script's steam link", link("steam://run/1", false), false, refuse()},
      {"the player's steam link, failing", hook(Hook::Failed, "steam://run/1", true), false, refuse()},
      {"a file", link("file:///etc/passwd", true), false, refuse()},
      {"http without a host", link("http:///x", true), false, refuse()},
      {"no address", link("", true), false, refuse()},
      {"the player's web link while held", link("https://elsewhere.example/", true), true,
       browser("https://elsewhere.example/")},
      // New windows.
      {"a script's window.open to an own page", newWindow(app + "/play", false), false, refuse()},
      {"a script's window.open to about:blank", newWindow("about:blank", false), false, refuse()},
      {"a script's window.open to a web page", newWindow("https://elsewhere.example/", false), false, refuse()},
      {"the player's window to an own page", newWindow(app + "/play", true), false, load()},
      {"the player's blank window", newWindow("", true), false, load()},
      {"a script's blank window", newWindow("", false), false, refuse()},
      {"the player's window to an own page while held", newWindow(app + "/play", true), true, refuse()},
      {"the player's window to a web page", newWindow("https://elsewhere.example/", true), false,
       browser("https://elsewhere.example/")},
      {"the player's window to zoommtg", newWindow("zoommtg://zoom.us/", true), false, refuse()},
      // Downloads: the browser fetches them, the app's in server form.
      {"the player's in-app download", download(app + "/download/kavro.zip?v=2#f", true), false,
       browser("http://127.0.0.1:8931/download/kavro.zip")},
      {"an in-app download in any case", download("KAVRO-APP://" + std::string(config::KavroHost) + "/a.zip", true),
       false, browser("http://127.0.0.1:8931/a.zip")},
      {"the player's web download", download("https://cdn.example/a.dmg", true), false,
       browser("https://cdn.example/a.dmg")},
      {"a script's download", download("https://cdn.example/a.dmg", false), false, refuse()},
      {"a download of another scheme", download("ftp://cdn.example/a.dmg", true), false, refuse()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty book means no browser start has been recorded, so neither the id nor the limit per
    // minute can affect the row.
    EXPECT_EQ(shell::navigation::decide({}, c.navigation, where(c.held)).decision, c.expected);
    Navigation popup = c.navigation;
    popup.mainView = false;
    EXPECT_EQ(shell::navigation::decide({}, popup, where(c.held)).decision, c.expected)
        << "popups follow the same rules";
  }
}

TEST(Navigation, OneNavigationStartsTheBrowserOnceAndAFewAMinuteAtMost) {
  shell::navigation::Book book;
  auto ask = [&](Navigation navigation, double now) {
    // The returned book replaces the old one. Without this step each question would look like the
    // first, and neither the one start per navigation nor the limit would show.
    shell::navigation::Judged judged = shell::navigation::decide(book, navigation, where(false, now));
    book = judged.book;
    return judged.decision.verdict;
  };
  // The engine's question, the main frame's start, its answer and its failure of one click.
  Navigation click = link("https://elsewhere.example/", true);
  click.id = 7;
  EXPECT_EQ(ask(click, 0), Verdict::Browser);
  for (Hook later : {Hook::Started, Hook::Response, Hook::Failed}) {
    // The gesture is still set, so the refusal comes from id 7 being in the book already and not
    // from a missing gesture.
    Navigation again = hook(later, click.url, true);
    again.id = 7;
    EXPECT_EQ(ask(again, 1), Verdict::Refuse);
  }
  // Two more clicks this minute, then no more until the first is a minute old.
  for (uint64_t id : {8, 9}) {
    // Different ids make these separate navigations though the address is the same. With the click
    // at 0 s they bring the starts to three.
    Navigation next = link("mailto:a@b.example", true);
    next.id = id;
    EXPECT_EQ(ask(next, 2), Verdict::Browser);
  }
  Navigation fourth = link("https://elsewhere.example/4", true);
  fourth.id = 10;
  // At 59.9 s the starts at 0, 2 and 2 s all lie within the last minute, so a fourth is refused.
  // At 60 s the first is exactly a minute old and no longer counts, which frees one place.
  EXPECT_EQ(ask(fourth, 59.9), Verdict::Refuse);
  // A fresh id keeps the refused attempt above from having a say in this one.
  fourth.id = 11;
  EXPECT_EQ(ask(fourth, 60), Verdict::Browser);
}

namespace {

// A mix for the random test: the game's own addresses in several forms, web and mail addresses the
// browser may take, schemes that are refused, inert ones that load, and an empty one.
const std::vector<std::string> kAddresses = {
    app + "/",
    app + "/play",
    std::string(config::KavroScheme) + "://other.example/",
    site + "/news",
    "http://127.0.0.1:9/x",
    "https://elsewhere.example/",
    "http://elsewhere.example/x",
    "mailto:a@b.example",
    "zoommtg://zoom.us/join",
    "steam://run/1",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "about:blank",
    "data:text/html,x",
    "blob:" + app + "/1",
    "",
};

// Tells the game's addresses apart without asking the code under test. The host is searched for in
// the whole text, so a blob: address made by an own page counts too, and the server's host counts
// on any port. An address that doesn't parse is not the game's.
bool gameAddress(const std::string& url) {
  auto parts = platform::parseUrl(url);
  return parts && (parts->scheme == config::KavroScheme || url.find(config::KavroHost) != std::string::npos ||
                   parts->host == kServerHost);
}

// The events that move the shell's state between steps. Their contents are fixed, so the seed
// decides only which one comes and when.
std::vector<shell::Event> shellEvents() {
  namespace e = shell::events;
  return {e::Stop{"page"},    e::UpdateNeeded{"{}"},
          e::Recheck{},       e::ReleaseChecked{shell::Check::Recheck, warden::ReleaseStatus::Ok},
          e::UpdatePressed{}, e::UpdateEnded{e::UpdateEnded::Kind::Failed, "x"},
          e::Castle{},        e::PageFailed{}};
}

}  // namespace

// Random sequences of navigations, at random hooks and times, with the shell's state moved by
// random events in between: the rules hold at every step.
TEST(Navigation, RandomSequencesKeepTheRules) {
  const std::vector<shell::Event> events = shellEvents();
  // Each seed is a separate run of 200 steps with its own state, book and clock. The seed goes
  // into the failure trace; the same seed repeats the run as long as the standard library's
  // distributions are the same.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    // Gives 0 to n - 1, both ends included; n must be at least 1, because n - 1 would wrap at
    // zero.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    shell::State state = shell::next({}, shell::events::Launched{}).state;
    shell::navigation::Book book;
    double now = 0;
    // The test's own tally of browser starts per navigation, kept apart from the book so that it
    // can contradict it.
    std::map<uint64_t, int> opensOf;
    // The highest id handed out. Half the time an id from newest down to newest - 4 is used again,
    // but only once newest has reached 5, so the lowest possible is 1. A reused id comes with a
    // new random address, hook and gesture, so the rule of one start is tested on the id alone.
    uint64_t newest = 0;
    std::vector<double> opens;
    for (int step = 0; step < 200; ++step) {
      if (pick(4) == 0) state = shell::next(state, events[pick(events.size())]).state;
      // Time never runs backwards and moves 10 s a step on average, so a minute spans about six
      // steps and old starts keep dropping out of the limit.
      now += std::uniform_real_distribution<double>(0, 20)(random);
      Navigation navigation;
      navigation.mainView = pick(2) == 0;
      // The casts rely on the enumerators running from 0, with four hooks and three targets. A new
      // enumerator is not drawn until the count here grows with it.
      navigation.hook = static_cast<Hook>(pick(4));
      navigation.target = static_cast<NavigationTarget>(pick(3));
      navigation.url = kAddresses[pick(kAddresses.size())];
      navigation.gesture = pick(2) == 0;
      navigation.download = navigation.hook == Hook::Response && pick(3) == 0;
      // A new navigation, or a later hook of one of the last few (numbers are never reused).
      navigation.id = pick(2) == 0 || newest < 5 ? ++newest : newest - pick(5);
      // Taken from the state after this step's event, so the decision and the checks below see the
      // same situation.
      bool held = !shell::ownPagesAllowed(state);
      shell::navigation::Judged judged = shell::navigation::decide(book, navigation, where(held, now));
      const Decision& decision = judged.decision;
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + navigation.url);

      // The same question from the other kind of view, asked with the same old book. Its returned
      // book is dropped, so it doesn't count as a second start.
      Navigation other = navigation;
      other.mainView = !navigation.mainView;
      EXPECT_EQ(shell::navigation::decide(book, other, where(held, now)).decision, decision)
          << "popups follow the rules";
      // Must come after the mirrored question: with the new book, a navigation that has just
      // opened the browser would be refused there and the two decisions would differ.
      book = judged.book;

      // A question that names no frame is provisional and may load a foreign address, so the rule
      // on foreign addresses further down leaves it out.
      bool decidedHere = !(navigation.hook == Hook::Action && navigation.target == NavigationTarget::AnyFrame);
      if (decision.verdict == Verdict::Browser) {
        auto scheme = platform::parseUrl(decision.url)->scheme;
        EXPECT_TRUE(scheme == "http" || scheme == "https" || scheme == "mailto") << decision.url;
        EXPECT_TRUE(navigation.gesture) << "the browser only for the player's gesture";
        EXPECT_EQ(++opensOf[navigation.id], 1) << "one navigation, one start";
        opens.push_back(now);
        // The current start is already in the list and is counted. One exactly 60 s old is not,
        // which is the same boundary as in the test above.
        size_t lastMinute = std::count_if(opens.begin(), opens.end(), [&](double at) { return at > now - 60; });
        EXPECT_LE(lastMinute, shell::navigation::kBrowserPerMinute);
      }
      // blob: addresses are left out because gameAddress finds the game's host inside them,
      // although they belong to the inert ones that load.
      if (held && gameAddress(navigation.url) && navigation.url.find("blob:") != 0 && !navigation.download) {
        EXPECT_NE(decision.verdict, Verdict::Load) << "nothing of the game behind a notice page";
        EXPECT_NE(decision.verdict, Verdict::LoadInApp);
      }
      // This holds for inert addresses too: about:blank may load in the main frame, but a script
      // may not open a window with it.
      if (navigation.target == NavigationTarget::NewWindow && navigation.hook == Hook::Action && !navigation.gesture) {
        EXPECT_EQ(decision.verdict, Verdict::Refuse) << "no window without the player's gesture";
      }
      if (decidedHere && !navigation.gesture && !gameAddress(navigation.url)) {
        auto parts = platform::parseUrl(navigation.url);
        // An address that doesn't parse is not inert, so without a gesture it has to be refused.
        bool inert = parts && (parts->scheme == "about" || parts->scheme == "data" || parts->scheme == "blob");
        if (!inert) {
          EXPECT_EQ(decision.verdict, Verdict::Refuse) << "without a gesture a foreign address is refused";
        }
      }
      if (decision.verdict == Verdict::LoadInApp) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix, slash included.
        EXPECT_EQ(decision.url.rfind(app + "/", 0), 0u);
      }
    }
  }
}

}  // namespace shell
