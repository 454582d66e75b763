/*
 * Drives the shell's state machine with lists of events and compares the state and the actions
 * that come back; the actions are plain values here, and nothing carries them out. Small helpers
 * replay events to put the shell on the launcher, in the game or on one of the notice pages, and
 * each test goes on from there. Between them the tests pin which page holds the window, what may
 * replace it, and how an update attempt, a probe and the pointer lock begin and end.
 */
#include "shell/shell_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "updater/decisions.h"

namespace shell {

namespace {

namespace e = shell::events;
namespace a = shell::actions;
using Kind = e::UpdateEnded::Kind;

// The state after the events in order, and every action they asked for.
Step run(State state, const std::vector<Event>& events) {
  // Each event is applied to the state the one before it left. Just the last state is kept, but
  // the actions pile up in order, so a test can compare the full list for several events at once.
  Step all{std::move(state), {}};
  for (const Event& event : events) {
    Step step = next(all.state, event);
    all.state = step.state;
    all.actions.insert(all.actions.end(), step.actions.begin(), step.actions.end());
  }
  return all;
}

State after(const std::vector<Event>& events) { return run(State{}, events).state; }

// The two sections differ in "min" alone. That lets a test tell which one an action carries: the
// one from an update-needed notice, or the one that came with the Update press.
const std::string kSection = R"({"latest":"1.3","min":"1.3"})";
const std::string kOffer = R"({"latest":"1.3"})";

template <class Shown>
bool shows(const State& state) {
  return std::holds_alternative<Shown>(state.window);
}
// Throws std::bad_variant_access when the window isn't the launcher, so a wrong window fails the
// test here. The reference points into the given state and lasts no longer than it does.
const LauncherStatus& launcherOf(const State& state) { return std::get<shown::Launcher>(state.window).status; }
// Covers needed and optional attempts alike, and still holds after an install has succeeded.
bool fetching(const State& state) { return state.update != Update::None; }

template <class T>
bool asks(const Step& step) {
  // Looks at the kind of action and not at its data; tests that care about the data compare whole
  // actions instead.
  for (const Action& action : step.actions) {
    if (std::holds_alternative<T>(action)) return true;
  }
  return false;
}

// Where the shell can be when an event comes.
State launcher() {
  // The passed start-up check matters: without it the launcher isn't ready and Play is refused.
  return after({e::Launched{}, e::NetworkStarted{}, e::ReleaseChecked{Check::Startup, warden::ReleaseStatus::Ok}});
}
// NetworkStarted is left out, since the check's answer is fed in directly and nothing here waits
// for the request. Play comes last because it needs the ready launcher.
State game() { return after({e::Launched{}, e::ReleaseChecked{Check::Startup, warden::ReleaseStatus::Ok}, e::Play{}}); }
// This helper and the two below keep the state and drop the actions that led to it, so a test sees
// just what its own events asked for.
State stopped(const std::string& reason) { return run(game(), {e::Stop{reason}}).state; }
State blocked() { return run(game(), {e::UpdateNeeded{kSection}}).state; }
State offline() { return run(game(), {e::PageFailed{}}).state; }

}  // namespace

TEST(ShellState, StartUpShowsTheLauncherThenChecksAndEnablesPlay) {
  Step start = run(State{}, {e::Launched{}, e::NetworkStarted{}});
  EXPECT_TRUE(inLauncher(start.state));
  // The launcher opens not ready, with a progress of -1, and stays that way until the check is
  // answered.
  EXPECT_EQ(launcherOf(start.state), (LauncherStatus{"Checking for the new Kavro\u2026", -1, false}));
  EXPECT_EQ(start.actions, (std::vector<Action>{a::ShowLauncher{}, a::CheckRelease{Check::Startup}}));

  struct Case {
    warden::ReleaseStatus status;
    std::string failedProxy;
    std::string text;
    bool ready;
  };
  const Case cases[] = {
      {warden::ReleaseStatus::Ok, "", "Kavro is up to date.", true},
      {warden::ReleaseStatus::Unreachable, "", "The world isn't answering right now. Press Play to wait for it.", true},
      {warden::ReleaseStatus::Unreachable, "proxy.example:3128",
       "The proxy proxy.example:3128 isn't letting Kavro through. Check the proxy settings, then press Play.", true},
      {warden::ReleaseStatus::Bad, "", "Checking for the new Kavro\u2026", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(warden::releaseStatusText(c.status)) + " " + c.failedProxy);
    // Each case starts again from the unanswered check. An unreachable server still makes the
    // launcher ready, and a proxy's name changes the text alone; a bad release leaves the checking
    // text and keeps Play off.
    Step checked = run(start.state, {e::ReleaseChecked{Check::Startup, c.status, c.failedProxy}});
    EXPECT_EQ(launcherOf(checked.state).text, c.text);
    EXPECT_EQ(launcherOf(checked.state).ready, c.ready);
    Step play = run(checked.state, {e::Play{}});
    // The ready flag and what Play does have to agree: a launcher that looks ready but loads
    // nothing, or the reverse, fails here.
    EXPECT_EQ(asks<a::LoadOwnPage>(play), c.ready);
  }
}

// The fault this table guards: a newer Kavro was announced, the seal then failed, and the
// player's Update (or any other way out) took the window off the stop page.
TEST(ShellState, NoWayOutOfTheStopPageButAGoodRecheck) {
  const std::vector<std::pair<std::string, std::vector<Event>>> waysOut = {
      {"banner Update / update op", {e::UpdatePressed{kOffer}}},
      {"Back to the Castle", {e::Castle{}}},
      {"Reload", {e::Reload{}}},
      {"Play", {e::Play{}}},
      {"launcher ready", {e::LauncherReady{}}},
      {"a page failed", {e::PageFailed{}}},
      {"retry answered yes", {e::Retry{}, e::ProbeAnswered{Probe::Retry, true}}},
      {"reconnect answered no", {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, false}}},
      {"page process ended", {e::PageProcessEnded{}}},
      {"an update becomes available", {e::UpdateAvailable{kOffer}}},
      {"an update becomes needed", {e::UpdateNeeded{kSection}}},
      {"a bad recheck", {e::Recheck{}, e::ReleaseChecked{Check::Recheck, warden::ReleaseStatus::Bad}}},
      {"the periodic check passes", {e::ReleaseChecked{Check::Startup, warden::ReleaseStatus::Ok}}},
  };
  // An update already under way when the stop came, failing or saved, needed or not.
  const std::vector<std::pair<std::string, std::vector<Event>>> updateEnds = {
      {"failed", {e::UpdateEnded{Kind::Failed, "The download didn't finish."}}},
      {"saved", {e::UpdateEnded{Kind::Saved, updater::kSaved}}},
  };
  // Three reasons with 13 ways out make 39 runs, and the attempts below add 12 more: three
  // reasons, needed or not, failed or saved. The reason must make no difference to how firmly the
  // page holds.
  for (const std::string reason : {"seal", "rollback", "page"}) {
    for (const auto& [name, events] : waysOut) {
      SCOPED_TRACE(reason + " × " + name);
      // The stop's own ShowScreen was dropped by stopped(), so a ShowScreen found in this step
      // would be a second one that replaces the page.
      Step step = run(stopped(reason), events);
      EXPECT_TRUE(shows<shown::Stop>(step.state));
      EXPECT_FALSE(asks<a::LoadOwnPage>(step));
      EXPECT_FALSE(asks<a::ShowLauncher>(step));
      EXPECT_FALSE(asks<a::StartUpdate>(step));
      EXPECT_FALSE(asks<a::ShowScreen>(step)) << "the stop page stays";
      EXPECT_FALSE(asks<a::ReloadPage>(step));
    }
    // The announced-update sequence: banner Update pressed on the launcher → the attempt runs →
    // the seal fails → the attempt ends.
    for (bool needed : {false, true}) {
      for (const auto& [name, events] : updateEnds) {
        SCOPED_TRACE(reason + " during an update that is " + name + (needed ? ", needed" : ", not needed"));
        State attempt = run(needed ? blocked() : game(), {e::UpdatePressed{kOffer}}).state;
        // Without a running attempt the rest of this case would pass and prove nothing, so it ends
        // the test at once.
        ASSERT_TRUE(fetching(attempt));
        // This vector hides the helper after() for the rest of the loop body.
        std::vector<Event> after = events;
        after.insert(after.end(), {e::Play{}, e::Castle{}, e::UpdatePressed{kOffer}, e::LauncherReady{}});
        // The stop arrives while the attempt runs, and its actions are dropped. The attempt's end
        // then comes with the stop page up, followed by four events that could otherwise load a
        // page or start something.
        Step step = run(run(attempt, {e::Stop{reason}}).state, after);
        EXPECT_TRUE(shows<shown::Stop>(step.state));
        // The end of the attempt is still recorded behind the stop page, so the state doesn't stay
        // busy after the page is lifted.
        EXPECT_FALSE(fetching(step.state));
        EXPECT_FALSE(asks<a::LoadOwnPage>(step));
        EXPECT_FALSE(asks<a::ShowLauncher>(step));
        EXPECT_FALSE(asks<a::StartUpdate>(step));
      }
    }
  }
}

TEST(ShellState, AGoodRecheckLeavesTheStopPageForTheGameOrTheUpdateItWaitedFor) {
  // An unreachable server counts as a good answer here: Bad alone keeps the stop page.
  for (warden::ReleaseStatus status : {warden::ReleaseStatus::Ok, warden::ReleaseStatus::Unreachable}) {
    SCOPED_TRACE(warden::releaseStatusText(status));
    Step recheck = run(stopped("seal"), {e::Recheck{}});
    EXPECT_EQ(recheck.actions, (std::vector<Action>{a::Say{"Checking Vantor's seal again\u2026", true},
                                                    a::CheckRelease{Check::Recheck}}));
    Step good = run(recheck.state, {e::ReleaseChecked{Check::Recheck, status}});
    EXPECT_TRUE(shows<shown::Game>(good.state));
    // The game starts over at "/", and the banner may offer Update again.
    EXPECT_EQ(good.actions, (std::vector<Action>{a::LoadOwnPage{"/"}, a::OfferUpdate{true}}));

    // A release found the update needed while the stop page held, or the update-needed page was
    // what the stop page replaced: that page comes instead of the game.
    const std::pair<std::string, State> needed[] = {
        {"needed behind the stop page", run(stopped("seal"), {e::UpdateNeeded{kSection}}).state},
        {"stop over the update-needed page", run(blocked(), {e::Stop{"page"}}).state},
    };
    for (const auto& [name, state] : needed) {
      SCOPED_TRACE(name);
      // No Recheck event comes first: the answer's Check::Recheck is enough to lift the page. The
      // same Ok answer marked Check::Startup doesn't, as the table of ways out shows.
      Step waited = run(state, {e::ReleaseChecked{Check::Recheck, status}});
      EXPECT_TRUE(shows<shown::UpdateNeeded>(waited.state));
      EXPECT_FALSE(asks<a::LoadOwnPage>(waited));
      // The section has to survive behind the stop page whichever notice came first, because the
      // page that now appears is given it again.
      EXPECT_EQ(waited.actions,
                (std::vector<Action>{a::Log{"update-needed"}, a::ClosePopups{},
                                     a::ShowScreen{Screen::UpdateNeeded, "", kSection}, a::OfferUpdate{true}}));
    }
  }
  Step bad = run(stopped("rollback"), {e::ReleaseChecked{Check::Recheck, warden::ReleaseStatus::Bad}});
  EXPECT_TRUE(shows<shown::Stop>(bad.state));
  EXPECT_EQ(bad.actions, (std::vector<Action>{a::Say{"Still not Vantor's seal. Try again later, or play at "
                                                     "kavro.example in the browser.",
                                                     true}}));
}

TEST(ShellState, TheUpdateNeededPageHoldsUntilTheUpdateStarts) {
  Step page = run(game(), {e::UpdateNeeded{kSection}});
  EXPECT_TRUE(shows<shown::UpdateNeeded>(page.state));
  EXPECT_EQ(page.actions, (std::vector<Action>{a::Log{"update-needed"}, a::ClosePopups{},
                                               a::ShowScreen{Screen::UpdateNeeded, "", kSection}}));
  // The second notice carries a different section, and it is ignored rather than swapped in.
  EXPECT_TRUE(run(page.state, {e::UpdateNeeded{kOffer}}).actions.empty()) << "a second notice does nothing";

  for (const std::vector<Event>& events :
       std::vector<std::vector<Event>>{{e::Castle{}},
                                       {e::Reload{}},
                                       {e::Play{}},
                                       {e::PageFailed{}},
                                       {e::PageProcessEnded{}},
                                       {e::Retry{}, e::ProbeAnswered{Probe::Retry, true}}}) {
    // blocked() dropped the page's own ShowScreen, so one seen here would mean that the page was
    // drawn again or replaced.
    Step step = run(blocked(), events);
    EXPECT_TRUE(shows<shown::UpdateNeeded>(step.state));
    EXPECT_FALSE(asks<a::LoadOwnPage>(step));
    EXPECT_FALSE(asks<a::ShowScreen>(step));
  }

  // Update: the page lets go, the launcher shows the attempt.
  Step update = run(blocked(), {e::UpdatePressed{kOffer}});
  EXPECT_TRUE(inLauncher(update.state));
  // The attempt remembers that it is needed. That is how its end knows whether to go back to the
  // update-needed page or to stay on the launcher.
  EXPECT_EQ(update.state.update, Update::Needed);
  EXPECT_EQ(launcherOf(update.state).text, updater::kGetting);
  EXPECT_EQ(update.actions, (std::vector<Action>{a::ShowLauncher{}, a::StartUpdate{kSection}, a::OfferUpdate{false}}))
      << "the section the page named, not the warden's";
  EXPECT_TRUE(run(update.state, {e::UpdatePressed{kOffer}}).actions.empty()) << "one attempt at a time";
  EXPECT_FALSE(asks<a::LoadOwnPage>(run(update.state, {e::Play{}}))) << "no Play while fetching";
}

TEST(ShellState, AnUpdateThatFailsOrIsSavedReturnsToWhereThePlayerWas) {
  struct Case {
    std::string name;
    bool needed;
    e::UpdateEnded end;
    bool blocked;
    std::string said;      // the notice page's message line
    // Compared, like ready, just for attempts that weren't needed, since the others don't end on
    // the launcher.
    std::string launcher;  // the launcher's text
    bool ready;
  };
  const std::string failure = "The download didn't finish.";
  const Case cases[] = {
      {"needed, failed", true, {Kind::Failed, failure}, true, failure, updater::kGetting, false},
      {"needed, saved", true, {Kind::Saved, updater::kSaved}, true, updater::kSaved, updater::kGetting, false},
      {"needed, saved from a package's install",
       true,
       {Kind::Saved, updater::kSavedForPackage},
       true,
       updater::kSavedForPackage,
       updater::kGetting,
       false},
      {"not needed, failed", false, {Kind::Failed, failure}, false, "", failure + updater::kPlayNow, true},
      {"not needed, saved",
       false,
       {Kind::Saved, updater::kSaved},
       false,
       "",
       std::string(updater::kSaved) + updater::kSavedOnLauncher,
       true},
      {"not needed, saved from a package's install",
       false,
       {Kind::Saved, updater::kSavedForPackage},
       false,
       "",
       std::string(updater::kSavedForPackage) + updater::kSavedOnLauncher,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Where the attempt began decides where it ends. From the update-needed page a failed download
    // brings that page back with the failure said on it; from the game the launcher stays, shows
    // the failure followed by kPlayNow, and is ready again.
    State attempt = run(c.needed ? blocked() : game(), {e::UpdatePressed{kOffer}}).state;
    Step ended = run(attempt, {c.end});
    EXPECT_FALSE(fetching(ended.state));
    EXPECT_EQ(shows<shown::UpdateNeeded>(ended.state), c.blocked);
    EXPECT_EQ(inLauncher(ended.state), !c.needed);
    if (!c.needed) {
      EXPECT_EQ(launcherOf(ended.state).text, c.launcher);
      EXPECT_EQ(launcherOf(ended.state).ready, c.ready);
    }
    // The message is told in one place: on the notice page through Say, or in the launcher's own
    // text, so an attempt that wasn't needed must ask for no Say.
    EXPECT_EQ(asks<a::Say>(ended), !c.said.empty());
    if (!c.said.empty()) {
      // The search covers the whole list, so the message's place among the other actions is left
      // open.
      EXPECT_TRUE(std::count(ended.actions.begin(), ended.actions.end(), Action(a::Say{c.said, true})));
    }
    EXPECT_EQ(asks<a::ShowScreen>(ended), c.needed) << "back to the update-needed page";
  }

  // Installed is the one end that doesn't clear the attempt. The update stays set, so a further
  // Update press is refused while the program is about to quit.
  Step installed = run(run(game(), {e::UpdatePressed{kOffer}}).state,
                       {e::UpdateEnded{Kind::Installed, "Kavro 1.3 is installed. Opening it\u2026"}});
  EXPECT_TRUE(fetching(installed.state)) << "nothing else starts while the new Kavro opens";
  EXPECT_EQ(installed.actions.back(), Action(a::QuitSoon{}));
}

TEST(ShellState, AnUpdateNoticeOnTheLauncherInstallsAndElsewhereTakesTheBanner) {
  // The launcher is already in the window, so the attempt starts with no ShowLauncher before it
  // and without waiting for a press.
  Step needed = run(launcher(), {e::UpdateNeeded{kSection}});
  EXPECT_EQ(needed.actions, (std::vector<Action>{a::StartUpdate{kSection}, a::OfferUpdate{false}}));
  EXPECT_EQ(needed.state.update, Update::Needed);
  Step available = run(launcher(), {e::UpdateAvailable{kOffer}});
  EXPECT_EQ(available.actions,
            (std::vector<Action>{a::Log{"update-available"}, a::StartUpdate{kOffer}, a::OfferUpdate{false}}));
  EXPECT_EQ(available.state.update, Update::Optional);
  EXPECT_EQ(run(game(), {e::UpdateAvailable{kOffer}}).actions,
            (std::vector<Action>{a::Log{"update-available"}, a::ShowUpdateNote{"A new Kavro (1.3) is ready."}}));
  // A section without "latest" has no version to name, so the note says "newer" in its place.
  EXPECT_EQ(run(game(), {e::UpdateAvailable{"{}"}}).actions.back(),
            Action(a::ShowUpdateNote{"A new Kavro (newer) is ready."}));
  // The release an attempt runs for stays the one the notices name.
  State attempt = run(game(), {e::UpdateAvailable{kOffer}, e::UpdatePressed{}, e::Castle{}}).state;
  // The attempt was started for 1.3, and the notice of 1.4 comes while it runs. The note must go
  // on naming 1.3, the release that is being fetched.
  EXPECT_EQ(run(attempt, {e::UpdateAvailable{R"({"latest":"1.4"})"}}).actions.back(),
            Action(a::ShowUpdateNote{"A new Kavro (1.3) is ready."}));
  // The start of the attempt is the second action. at() throws when the list is shorter, so a
  // refused press fails the test and doesn't read past the end.
  EXPECT_EQ(run(game(), {e::UpdatePressed{}}).actions.at(1), Action(a::StartUpdate{"{}"}))
      << "no section anywhere: an empty one, which the attempt refuses";
  EXPECT_EQ(run(game(), {e::UpdatePressed{kOffer}}).actions.at(1), Action(a::StartUpdate{kOffer}))
      << "the warden's section when no notice named one";
  // The start-up check that ends after an attempt began leaves the launcher to the attempt.
  State started = run(after({e::Launched{}}), {e::UpdateAvailable{kOffer}}).state;
  // Only Launched came before the notice, so the start-up check was still open when the attempt
  // began. Its Ok would otherwise set "Kavro is up to date." and make Play ready in the middle of
  // a download.
  EXPECT_EQ(launcherOf(run(started, {e::ReleaseChecked{Check::Startup, warden::ReleaseStatus::Ok}}).state).text,
            "Checking for the new Kavro\u2026");
}

TEST(ShellState, TheOfflinePageRetriesWithOneProbeAtATime) {
  Step shown = run(game(), {e::PageFailed{}});
  EXPECT_TRUE(shows<shown::Offline>(shown.state));
  EXPECT_EQ(shown.actions, (std::vector<Action>{a::ShowScreen{Screen::Offline, "", ""}}));
  EXPECT_TRUE(run(shown.state, {e::PageFailed{}}).actions.empty()) << "its counter keeps counting";

  // The first Retry marks the state as checking, and the second finds the mark and asks for
  // nothing. Otherwise impatient presses would stack up probes.
  Step twice = run(offline(), {e::Retry{}, e::Retry{}});
  EXPECT_EQ(twice.actions, (std::vector<Action>{a::ProbeHello{Probe::Retry}}));
  // A "no" must clear the mark even though nothing else changes; if it stayed, the next Retry
  // would be swallowed and the page could no longer probe.
  Step no = run(twice.state, {e::ProbeAnswered{Probe::Retry, false}});
  EXPECT_TRUE(shows<shown::Offline>(no.state) && !no.state.checking && no.actions.empty());
  EXPECT_EQ(run(no.state, {e::Retry{}}).actions, (std::vector<Action>{a::ProbeHello{Probe::Retry}}));
  Step yes = run(twice.state, {e::ProbeAnswered{Probe::Retry, true}});
  EXPECT_TRUE(shows<shown::Game>(yes.state));
  EXPECT_EQ(yes.actions, (std::vector<Action>{a::LoadOwnPage{"/"}}));

  // On the offline page Reload has no game page to reload, so it loads "/" afresh; in the game it
  // reloads the page that is there.
  EXPECT_EQ(run(offline(), {e::Reload{}}).actions, (std::vector<Action>{a::LoadOwnPage{"/"}}));
  EXPECT_EQ(run(game(), {e::Reload{}}).actions, (std::vector<Action>{a::ReloadPage{}}));
  // Reconnect probes without leaving the game. A bad answer brings the offline page, and a good
  // one asks for nothing beyond the probe itself.
  EXPECT_TRUE(shows<shown::Offline>(run(game(), {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, false}}).state));
  EXPECT_EQ(run(game(), {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, true}}).actions,
            (std::vector<Action>{a::ProbeHello{Probe::Reconnect}}));
}

TEST(ShellState, PointerLockIsAskedOnceAndLetGoByEveryScreen) {
  // The first flag asks for the lock or its release, and the second says whether the window has
  // the keyboard.
  Step asked = run(game(), {e::LockAsked{true, false}});
  EXPECT_TRUE(asked.actions.empty()) << "not while the window lacks the keyboard";
  asked = run(game(), {e::LockAsked{true, true}});
  EXPECT_EQ(asked.actions, (std::vector<Action>{a::LockPointer{true}}));
  State held = run(asked.state, {e::LockAnswered{true}}).state;
  EXPECT_TRUE(run(held, {e::LockAsked{true, true}}).actions.empty()) << "a second lock does nothing";

  // Six ways to lose the lock, each tried from the held state. Exactly one release is expected:
  // none would leave the pointer caught behind a notice page, and two would mean that it was let
  // go twice.
  for (const Event& event : std::vector<Event>{e::Stop{"seal"}, e::UpdateNeeded{kSection}, e::PageFailed{},
                                               e::PageProcessEnded{}, e::Unlock{}, e::LockAsked{false, true}}) {
    Step step = run(held, {event});
    EXPECT_FALSE(step.state.locked);
    EXPECT_EQ(std::count(step.actions.begin(), step.actions.end(), Action(a::LockPointer{false})), 1);
  }
  EXPECT_TRUE(run(game(), {e::Unlock{}}).actions.empty()) << "unlock while unlocked does nothing";
}

}  // namespace shell
