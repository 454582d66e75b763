// The shell's promises, checked in every state it can reach: a breadth-first walk from start
// through every event, with a few representative values for the events that carry data. The
// walk runs to a fixed point (every state it finds has been expanded), so no depth is cut off.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/shell_state.h"
#include "updater/decisions.h"

namespace shell {

namespace {

namespace e = shell::events;
namespace a = shell::actions;
using Kind = e::UpdateEnded::Kind;

// The values double as indexes, into the names below and from the variant's own index, so a new
// kind of window must take the same place in all three.
enum class Shows { Game, Launcher, Offline, Stop, UpdateNeeded };

const char* nameOf(Shows shows) {
  constexpr const char* names[] = {"the game", "the launcher", "the offline page", "the stop page",
                                   "the update-needed page"};
  return names[static_cast<int>(shows)];
}

// The alternatives of Window are in the order of Shows.
Shows showsOf(const State& state) { return static_cast<Shows>(state.window.index()); }

struct Labeled {
  std::string label;
  Event event;
};

const std::string kNeeded = R"({"latest":"1.3","min":"1.3"})";
const std::string kNewer = R"({"latest":"1.3"})";

// Every event the world, the player, the page and the window can send, as often as they like.
std::vector<Labeled> everyEvent() {
  // The values are few on purpose. Progress, for one, comes as 0.5 alone: each further value would
  // multiply the states, and an open range would keep the walk from ending.
  std::vector<Labeled> events = {
      {"network started", e::NetworkStarted{}},
      {"launcher ready", e::LauncherReady{}},
      {"Play", e::Play{}},
      {"retry", e::Retry{}},
      {"reconnect", e::Reconnect{}},
      {"Update (warden has none)", e::UpdatePressed{}},
      {"Update (warden has one)", e::UpdatePressed{kNewer}},
      {"recheck", e::Recheck{}},
      {"Back to the Castle", e::Castle{}},
      {"Reload", e::Reload{}},
      {"page failed", e::PageFailed{}},
      {"page process ended", e::PageProcessEnded{}},
      {"stop (seal)", e::Stop{"seal"}},
      {"stop (page)", e::Stop{"page"}},
      {"update needed", e::UpdateNeeded{kNeeded}},
      {"update needed (426, no section)", e::UpdateNeeded{"{}"}},
      {"update available", e::UpdateAvailable{kNewer}},
      {"update progress", e::UpdateProgress{"Downloading Kavro 1.3\u2026", 0.5}},
      {"update failed", e::UpdateEnded{Kind::Failed, "The download didn't finish."}},
      {"update saved", e::UpdateEnded{Kind::Saved, updater::kSaved}},
      {"update installed", e::UpdateEnded{Kind::Installed, "Kavro 1.3 is installed. Opening it\u2026"}},
      {"lock asked (key)", e::LockAsked{true, true}},
      {"lock asked (not key)", e::LockAsked{true, false}},
      {"unlock asked", e::LockAsked{false, true}},
      {"lock held", e::LockAnswered{true}},
      {"lock refused", e::LockAnswered{false}},
      {"unlock", e::Unlock{}},
      {"page loaded", e::PageLoaded{}},
  };
  // Two kinds of check with three answers add six events, and the probes below add four, which
  // makes 38 with the 28 above. Answers come whether or not anything was asked, so late and stray
  // ones are covered too.
  for (Check check : {Check::Startup, Check::Recheck}) {
    for (warden::ReleaseStatus status :
         {warden::ReleaseStatus::Ok, warden::ReleaseStatus::Unreachable, warden::ReleaseStatus::Bad}) {
      events.push_back({std::string(check == Check::Startup ? "release check " : "recheck answered ") +
                            std::string(warden::releaseStatusText(status)),
                        e::ReleaseChecked{check, status}});
    }
  }
  for (Probe probe : {Probe::Retry, Probe::Reconnect}) {
    for (bool good : {true, false}) {
      events.push_back({std::string(probe == Probe::Retry ? "retry " : "reconnect ") + (good ? "good" : "bad"),
                        e::ProbeAnswered{probe, good}});
    }
  }
  return events;
}

// What the window shows and offers, as the actions left it.
struct Seen {
  Shows shows = Shows::Launcher;
  // Starts as offered because no action has said otherwise yet; an OfferUpdate changes it.
  bool updateOffered = true;
  bool operator<(const Seen& other) const {
    return std::pair(shows, updateOffered) < std::pair(other.shows, other.updateOffered);
  }
};

// Replays the actions in order on top of what the window showed before, so the last one that loads
// something wins. Actions not named here, such as a pointer lock, leave the window as it was.
Seen loaded(Seen window, const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    if (std::holds_alternative<a::LoadOwnPage>(action)) window.shows = Shows::Game;
    if (std::holds_alternative<a::ShowLauncher>(action)) window.shows = Shows::Launcher;
    if (const auto* screen = std::get_if<a::ShowScreen>(&action)) {
      // Whatever is neither Offline nor Stop counts as the update-needed page, so a new Screen
      // value needs a branch of its own here.
      window.shows = screen->screen == Screen::Offline ? Shows::Offline
                     : screen->screen == Screen::Stop  ? Shows::Stop
                                                       : Shows::UpdateNeeded;
    }
    if (const auto* offer = std::get_if<a::OfferUpdate>(&action)) window.updateOffered = offer->offer;
  }
  return window;
}

template <class T>
bool asks(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    if (std::holds_alternative<T>(action)) return true;
  }
  return false;
}

// A state with the window the actions left, and the shortest way there (for the failure text).
struct Node {
  State state;
  Seen window;
};
bool operator<(const Node& x, const Node& y) {
  // The map and the sets take two nodes with equal keys for the same node. A field that changes
  // what next() does has to be in the key, or the walk would merge two different states and expand
  // just the first.
  auto key = [](const Node& n) {
    const State& s = n.state;
    LauncherStatus launcher = inLauncher(s) ? std::get<shown::Launcher>(s.window).status : LauncherStatus{};
    // States without a stop page borrow the value Game. They can't be mistaken for a stop page
    // that lifts to the game, because the window's index comes first in the key.
    auto lifts = std::holds_alternative<shown::Stop>(s.window) ? std::get<shown::Stop>(s.window).lifts
                                                               : shown::Stop::Lifts::Game;
    // The tuple holds copies, as launcher and lifts end with the lambda. The "-" keeps a state
    // that knows of no newer release apart from one that holds an empty section, "{}".
    return std::tuple(s.window.index(), lifts, launcher.text, launcher.progress, launcher.ready, s.update,
                      s.newer.value_or("-"), s.checking, s.locked, n.window.shows, n.window.updateOffered);
  };
  return key(x) < key(y);
}

std::string trail(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& step : path) text += step + " → ";
  return text;
}

// What the Parts let through while a notice page holds the window: the update-needed page's
// Update starts the update on the launcher; a good re-check lifts the stop page.
void checkHeld(const State& before, const Labeled& event, const std::vector<Action>& actions,
               const std::string& where) {
  // The window before the event decides which rules apply, since a good re-check has already
  // replaced the page in the state after it.
  if (std::holds_alternative<shown::Stop>(before.window)) {
    const auto* checked = std::get_if<e::ReleaseChecked>(&event.event);
    // Both the kind of check and the answer count: a passed start-up check is no reason to load
    // the game from here.
    bool goodRecheck = checked && checked->check == Check::Recheck && checked->status != warden::ReleaseStatus::Bad;
    EXPECT_TRUE(goodRecheck || !asks<a::LoadOwnPage>(actions)) << where << "a game page loads behind the stop page";
    EXPECT_FALSE(asks<a::ShowLauncher>(actions)) << where << "the launcher replaces the stop page";
    EXPECT_FALSE(asks<a::StartUpdate>(actions)) << where << "an update starts behind the stop page";
    EXPECT_FALSE(asks<a::ReloadPage>(actions)) << where << "the stop page is reloaded";
  }
  if (std::holds_alternative<shown::UpdateNeeded>(before.window)) {
    bool update = std::holds_alternative<e::UpdatePressed>(event.event);
    EXPECT_FALSE(asks<a::LoadOwnPage>(actions)) << where << "a game page loads behind the update-needed page";
    EXPECT_TRUE(update || !asks<a::ShowLauncher>(actions)) << where << "the launcher comes without Update";
    EXPECT_TRUE(update || !asks<a::StartUpdate>(actions)) << where << "an update starts without Update";
    EXPECT_FALSE(asks<a::ReloadPage>(actions)) << where << "the update-needed page is reloaded";
  }
}

}  // namespace

TEST(ShellWalk, EveryReachableStateKeepsThePromises) {
  const std::vector<Labeled> events = everyEvent();
  Step launched = next(State{}, e::Launched{});
  // Launched happens once, so it is applied here and isn't among the events of the walk.
  Node start{launched.state, loaded(Seen{}, launched.actions)};

  // Maps each state to the first path that reached it. The queue is first in, first out, so that
  // path is also a shortest one.
  std::map<Node, std::vector<std::string>> seen = {{start, {"launched"}}};
  std::map<Node, std::set<Node>> leadsTo;
  std::deque<Node> queue = {start};
  while (!queue.empty()) {
    Node node = queue.front();
    queue.pop_front();
    const std::vector<std::string> path = seen.at(node);
    for (const Labeled& event : events) {
      Step step = next(node.state, event.event);
      Node after{step.state, loaded(node.window, step.actions)};
      std::vector<std::string> longer = path;
      longer.push_back(event.label);
      const std::string where = trail(longer) + "\n";

      // The two sides are kept separately: one comes from replaying the actions, the other from
      // the state. A state that changes its window without asking for the matching action shows up
      // here.
      EXPECT_EQ(nameOf(after.window.shows), std::string(nameOf(showsOf(after.state))))
          << where << "the window shows what the last actions loaded, and the state says so";
      checkHeld(node.state, event, step.actions, where);
      // The offline page is left out: it may come without closing popups.
      bool noticeComes = (after.window.shows == Shows::Stop || after.window.shows == Shows::UpdateNeeded) &&
                         (asks<a::ShowScreen>(step.actions));
      EXPECT_TRUE(!noticeComes || asks<a::ClosePopups>(step.actions))
          << where << "popups stay open beside a notice page";
      // Tries an Update press on the new state and throws the result away. What the actions told
      // the banner and what updateOffered() says must both match what the press would really do.
      bool mayStart = asks<a::StartUpdate>(next(after.state, e::UpdatePressed{kNewer}).actions);
      EXPECT_EQ(after.window.updateOffered, mayStart)
          << where << "the banner offers Update exactly when one would start";
      EXPECT_EQ(updateOffered(after.state), mayStart) << where;

      // Recorded for known states too, since the backward walk below needs each step and not just
      // the first one into a state.
      leadsTo[node].insert(after);
      // emplace does nothing for a known key, so a state is queued once and keeps its first path.
      // With finitely many states the queue must run empty.
      if (seen.emplace(after, longer).second) queue.push_back(after);
      // Stops at the first broken promise, which would otherwise be reported again from many later
      // states.
      if (::testing::Test::HasFailure()) return;
    }
  }

  // No dead end: from every state some sequence of events reaches the game or the update-needed
  // page. Walked backwards from the states that show one of them.
  std::map<Node, std::set<Node>> cameFrom;
  // Turns the steps around, so that one walk from the goals answers the question for all states at
  // once.
  for (const auto& [from, tos] : leadsTo) {
    for (const Node& to : tos) cameFrom[to].insert(from);
  }
  std::set<Node> wayOut;
  std::deque<Node> back;
  for (const auto& [node, path] : seen) {
    Shows shows = showsOf(node.state);
    if (shows == Shows::Game || shows == Shows::UpdateNeeded) {
      wayOut.insert(node);
      back.push_back(node);
    }
  }
  while (!back.empty()) {
    Node node = back.front();
    back.pop_front();
    // A state that nothing leads to gets an empty set from operator[], and the loop passes over
    // it.
    for (const Node& from : cameFrom[node]) {
      // wayOut also serves as the visited set: a state is queued just when it is new there, so
      // cycles end.
      if (wayOut.insert(from).second) back.push_back(from);
    }
  }
  for (const auto& [node, path] : seen) {
    EXPECT_TRUE(wayOut.contains(node)) << trail(path) << "\nno way from here to the game or the update-needed page";
  }
  RecordProperty("states", static_cast<int>(seen.size()));
  // Guards against an empty success: if next() ignored most events, a handful of states could keep
  // all the promises above.
  EXPECT_GT(seen.size(), 50u) << "the walk reached the shell's states";
}

}  // namespace shell
