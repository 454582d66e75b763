#include "shell/shell_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "updater/decisions.h"

namespace {

using namespace shell;
namespace e = shell::events;
namespace a = shell::actions;
using Kind = e::UpdateEnded::Kind;

// The state after the events in order, and every action they asked for.
Step run(State state, const std::vector<Event>& events) {
  Step all{std::move(state), {}};
  for (const Event& event : events) {
    Step step = next(all.state, event);
    all.state = step.state;
    all.actions.insert(all.actions.end(), step.actions.begin(), step.actions.end());
  }
  return all;
}

State after(const std::vector<Event>& events) { return run(State{}, events).state; }

template <class T>
bool asks(const Step& step) {
  for (const Action& action : step.actions) {
    if (std::holds_alternative<T>(action)) return true;
  }
  return false;
}

// Where the shell can be when an event comes.
State launcher() {
  return after({e::Launched{}, e::NetworkStarted{}, e::ReleaseChecked{Check::Startup, ReleaseStatus::Ok}});
}
State game() { return after({e::Launched{}, e::ReleaseChecked{Check::Startup, ReleaseStatus::Ok}, e::Play{}}); }
State stopped(const std::string& reason) { return run(game(), {e::Stop{reason}}).state; }
State blocked() { return run(game(), {e::UpdateNeeded{}}).state; }
State offline() { return run(game(), {e::PageFailed{}}).state; }

}  // namespace

TEST(ShellState, StartUpShowsTheLauncherThenChecksAndEnablesPlay) {
  Step start = run(State{}, {e::Launched{}, e::NetworkStarted{}});
  EXPECT_TRUE(start.state.inLauncher);
  EXPECT_EQ(start.state.launcher, (LauncherStatus{"Checking for the new Kavro\u2026", -1, false}));
  EXPECT_EQ(start.actions, (std::vector<Action>{a::ShowLauncher{}, a::CheckRelease{Check::Startup}}));

  struct Case {
    ReleaseStatus status;
    std::string failedProxy;
    std::string text;
    bool ready;
  };
  const Case cases[] = {
      {ReleaseStatus::Ok, "", "Kavro is up to date.", true},
      {ReleaseStatus::Unreachable, "", "The world isn't answering right now. Press Play to wait for it.", true},
      {ReleaseStatus::Unreachable, "proxy.example:3128",
       "The proxy proxy.example:3128 isn't letting Kavro through. Check the proxy settings, then press Play.", true},
      {ReleaseStatus::Bad, "", "Checking for the new Kavro\u2026", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(releaseStatusText(c.status)) + " " + c.failedProxy);
    Step checked = run(start.state, {e::ReleaseChecked{Check::Startup, c.status, c.failedProxy}});
    EXPECT_EQ(checked.state.launcher.text, c.text);
    EXPECT_EQ(checked.state.launcher.ready, c.ready);
    Step play = run(checked.state, {e::Play{}});
    EXPECT_EQ(asks<a::LoadOwnPage>(play), c.ready);
  }
}

// The fault this table guards: a newer Kavro was announced, the seal then failed, and the
// player's Update (or any other way out) took the window off the stop page.
TEST(ShellState, NoWayOutOfTheStopPageButAGoodRecheck) {
  const std::vector<std::pair<std::string, std::vector<Event>>> waysOut = {
      {"banner Update / update op", {e::UpdatePressed{}}},
      {"Back to the Castle", {e::Castle{}}},
      {"Reload", {e::Reload{}}},
      {"Play", {e::Play{}}},
      {"launcher ready", {e::LauncherReady{}}},
      {"a page failed", {e::PageFailed{}}},
      {"retry answered yes", {e::Retry{}, e::ProbeAnswered{Probe::Retry, true}}},
      {"reconnect answered no", {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, false}}},
      {"page process ended", {e::PageProcessEnded{}}},
      {"an update becomes available", {e::UpdateAvailable{}}},
      {"an update becomes needed", {e::UpdateNeeded{}}},
      {"a bad recheck", {e::Recheck{}, e::ReleaseChecked{Check::Recheck, ReleaseStatus::Bad}}},
      {"the periodic check passes", {e::ReleaseChecked{Check::Startup, ReleaseStatus::Ok}}},
  };
  // An update already under way when the stop came, failing or saved, needed or not.
  const std::vector<std::pair<std::string, std::vector<Event>>> updateEnds = {
      {"failed", {e::UpdateEnded{Kind::Failed, "The download didn't finish."}}},
      {"saved", {e::UpdateEnded{Kind::Saved, updater::kSaved}}},
  };
  for (const std::string reason : {"seal", "rollback", "page"}) {
    for (const auto& [name, events] : waysOut) {
      SCOPED_TRACE(reason + " × " + name);
      Step step = run(stopped(reason), events);
      EXPECT_TRUE(step.state.stopped);
      EXPECT_FALSE(step.state.inLauncher);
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
        State fetching = run(needed ? blocked() : game(), {e::UpdatePressed{}}).state;
        ASSERT_TRUE(fetching.fetching);
        std::vector<Event> after = events;
        after.insert(after.end(), {e::Play{}, e::Castle{}, e::UpdatePressed{}, e::LauncherReady{}});
        Step step = run(run(fetching, {e::Stop{reason}}).state, after);
        EXPECT_TRUE(step.state.stopped);
        EXPECT_FALSE(step.state.fetching);
        EXPECT_FALSE(asks<a::LoadOwnPage>(step));
        EXPECT_FALSE(asks<a::ShowLauncher>(step));
        EXPECT_FALSE(asks<a::StartUpdate>(step));
      }
    }
  }
}

TEST(ShellState, AGoodRecheckLeavesTheStopPageForTheGameOrTheUpdateItWaitedFor) {
  for (ReleaseStatus status : {ReleaseStatus::Ok, ReleaseStatus::Unreachable}) {
    SCOPED_TRACE(releaseStatusText(status));
    Step recheck = run(stopped("seal"), {e::Recheck{}});
    EXPECT_EQ(recheck.actions,
              (std::vector<Action>{a::Say{"Checking Vantor's seal again\u2026"}, a::CheckRelease{Check::Recheck}}));
    Step good = run(recheck.state, {e::ReleaseChecked{Check::Recheck, status}});
    EXPECT_FALSE(good.state.stopped);
    EXPECT_EQ(good.actions, (std::vector<Action>{a::LoadOwnPage{"/"}}));

    // A release found the update needed while the stop page held: that page comes instead.
    Step waited = run(stopped("seal"), {e::UpdateNeeded{}, e::ReleaseChecked{Check::Recheck, status}});
    EXPECT_FALSE(waited.state.stopped);
    EXPECT_TRUE(waited.state.blocked);
    EXPECT_FALSE(asks<a::LoadOwnPage>(waited));
    EXPECT_TRUE(asks<a::ShowScreen>(waited));
  }
  Step bad = run(stopped("rollback"), {e::ReleaseChecked{Check::Recheck, ReleaseStatus::Bad}});
  EXPECT_TRUE(bad.state.stopped);
  EXPECT_EQ(bad.actions, (std::vector<Action>{a::Say{"Still not Vantor's seal. Try again later, or play at "
                                                     "kavro.example in the browser."}}));
}

TEST(ShellState, TheUpdateNeededPageHoldsUntilTheUpdateStarts) {
  Step shown = run(game(), {e::UpdateNeeded{}});
  EXPECT_TRUE(shown.state.blocked);
  EXPECT_EQ(shown.actions, (std::vector<Action>{a::Log{"update-needed"}, a::ShowScreen{Screen::UpdateNeeded, ""}}));
  EXPECT_TRUE(run(shown.state, {e::UpdateNeeded{}}).actions.empty()) << "a second notice does nothing";

  for (const std::vector<Event>& events :
       std::vector<std::vector<Event>>{{e::Castle{}},
                                       {e::Reload{}},
                                       {e::Play{}},
                                       {e::PageFailed{}},
                                       {e::PageProcessEnded{}},
                                       {e::Retry{}, e::ProbeAnswered{Probe::Retry, true}}}) {
    Step step = run(blocked(), events);
    EXPECT_TRUE(step.state.blocked);
    EXPECT_FALSE(asks<a::LoadOwnPage>(step));
    EXPECT_FALSE(asks<a::ShowScreen>(step));
  }

  // Update: the page lets go, the launcher shows the attempt.
  Step update = run(blocked(), {e::UpdatePressed{}});
  EXPECT_FALSE(update.state.blocked);
  EXPECT_TRUE(update.state.inLauncher && update.state.fetching && update.state.fetchingNeeded);
  EXPECT_EQ(update.state.launcher.text, updater::kGetting);
  EXPECT_EQ(update.actions, (std::vector<Action>{a::ShowLauncher{}, a::StartUpdate{}}));
  EXPECT_TRUE(run(update.state, {e::UpdatePressed{}}).actions.empty()) << "one attempt at a time";
  EXPECT_FALSE(asks<a::LoadOwnPage>(run(update.state, {e::Play{}}))) << "no Play while fetching";
}

TEST(ShellState, AnUpdateThatFailsOrIsSavedReturnsToWhereThePlayerWas) {
  struct Case {
    std::string name;
    bool needed;
    e::UpdateEnded end;
    bool blocked;
    std::string said;      // the notice page's message line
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
    State fetching = run(c.needed ? blocked() : game(), {e::UpdatePressed{}}).state;
    Step ended = run(fetching, {c.end});
    EXPECT_FALSE(ended.state.fetching);
    EXPECT_EQ(ended.state.blocked, c.blocked);
    EXPECT_EQ(ended.state.inLauncher, !c.needed);
    EXPECT_EQ(ended.state.launcher.text, c.launcher);
    EXPECT_EQ(ended.state.launcher.ready, c.ready);
    EXPECT_EQ(asks<a::Say>(ended), !c.said.empty());
    if (!c.said.empty()) {
      EXPECT_EQ(std::get<a::Say>(ended.actions.back()).text, c.said);
    }
    EXPECT_EQ(asks<a::ShowScreen>(ended), c.needed) << "back to the update-needed page";
  }

  Step installed = run(run(game(), {e::UpdatePressed{}}).state,
                       {e::UpdateEnded{Kind::Installed, "Kavro 1.3 is installed. Opening it\u2026"}});
  EXPECT_TRUE(installed.state.fetching) << "nothing else starts while the new Kavro opens";
  EXPECT_EQ(installed.actions.back(), Action(a::QuitSoon{}));
}

TEST(ShellState, AnUpdateNoticeOnTheLauncherInstallsAndElsewhereTakesTheBanner) {
  Step needed = run(launcher(), {e::UpdateNeeded{}});
  EXPECT_EQ(needed.actions, (std::vector<Action>{a::StartUpdate{}}));
  EXPECT_TRUE(needed.state.fetchingNeeded);
  Step available = run(launcher(), {e::UpdateAvailable{}});
  EXPECT_EQ(available.actions, (std::vector<Action>{a::StartUpdate{}}));
  EXPECT_FALSE(available.state.fetchingNeeded);
  EXPECT_EQ(run(game(), {e::UpdateAvailable{}}).actions, (std::vector<Action>{a::ShowUpdateNote{}}));
  // The start-up check that ends after an attempt began leaves the launcher to the attempt.
  State attempt = run(after({e::Launched{}}), {e::UpdateAvailable{}}).state;
  EXPECT_EQ(run(attempt, {e::ReleaseChecked{Check::Startup, ReleaseStatus::Ok}}).state.launcher.text,
            "Checking for the new Kavro\u2026");
}

TEST(ShellState, TheOfflinePageRetriesWithOneProbeAtATime) {
  Step shown = run(game(), {e::PageFailed{}});
  EXPECT_TRUE(shown.state.offline);
  EXPECT_EQ(shown.actions, (std::vector<Action>{a::ShowScreen{Screen::Offline, ""}}));
  EXPECT_TRUE(run(shown.state, {e::PageFailed{}}).actions.empty()) << "its counter keeps counting";

  Step twice = run(offline(), {e::Retry{}, e::Retry{}});
  EXPECT_EQ(twice.actions, (std::vector<Action>{a::ProbeHello{Probe::Retry}}));
  Step no = run(twice.state, {e::ProbeAnswered{Probe::Retry, false}});
  EXPECT_TRUE(no.state.offline && !no.state.checking && no.actions.empty());
  EXPECT_EQ(run(no.state, {e::Retry{}}).actions, (std::vector<Action>{a::ProbeHello{Probe::Retry}}));
  Step yes = run(twice.state, {e::ProbeAnswered{Probe::Retry, true}});
  EXPECT_FALSE(yes.state.offline);
  EXPECT_EQ(yes.actions, (std::vector<Action>{a::LoadOwnPage{"/"}}));

  EXPECT_EQ(run(offline(), {e::Reload{}}).actions, (std::vector<Action>{a::LoadOwnPage{"/"}}));
  EXPECT_EQ(run(game(), {e::Reload{}}).actions, (std::vector<Action>{a::ReloadPage{}}));
  EXPECT_EQ(run(game(), {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, false}}).state.offline, true);
  EXPECT_EQ(run(game(), {e::Reconnect{}, e::ProbeAnswered{Probe::Reconnect, true}}).actions,
            (std::vector<Action>{a::ProbeHello{Probe::Reconnect}}));
}

TEST(ShellState, PointerLockIsAskedOnceAndLetGoByEveryScreen) {
  Step asked = run(game(), {e::LockAsked{true, false}});
  EXPECT_TRUE(asked.actions.empty()) << "not while the window lacks the keyboard";
  asked = run(game(), {e::LockAsked{true, true}});
  EXPECT_EQ(asked.actions, (std::vector<Action>{a::LockPointer{true}}));
  State held = run(asked.state, {e::LockAnswered{true}}).state;
  EXPECT_TRUE(run(held, {e::LockAsked{true, true}}).actions.empty()) << "a second lock does nothing";

  for (const Event& event : std::vector<Event>{e::Stop{"seal"}, e::UpdateNeeded{}, e::PageFailed{},
                                               e::PageProcessEnded{}, e::Unlock{}, e::LockAsked{false, true}}) {
    Step step = run(held, {event});
    EXPECT_FALSE(step.state.locked);
    EXPECT_EQ(std::count(step.actions.begin(), step.actions.end(), Action(a::LockPointer{false})), 1);
  }
  EXPECT_TRUE(run(game(), {e::Unlock{}}).actions.empty()) << "unlock while unlocked does nothing";
}
