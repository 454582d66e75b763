#pragma once
// The shell's state as one value, and the one function that moves it: next(state, event) gives
// the state after the event and what the application must do, in order. Nothing here touches the
// window, the network or the clock; KavroApp carries the actions out and feeds their answers
// back in as events.
#include <string>
#include <variant>
#include <vector>

#include "warden/release_verdict.h"

namespace shell {

// What the launcher shows; replayed when its page says it is ready.
struct LauncherStatus {
  std::string text;
  double progress = -1;  // below 0: no bar
  bool ready = false;    // Play is enabled
  bool operator==(const LauncherStatus&) const = default;
};

struct State {
  bool inLauncher = false;  // the launcher page is the main view's document
  bool offline = false;     // the offline page shows and keeps retrying
  // The stop page holds the window: the release failed its seal or went back in number. Only a
  // good re-check from that page clears it; while it holds, no own page, launcher or update.
  bool stopped = false;
  bool blocked = false;         // the update-needed page holds the window: this Kavro is too old
  bool neededLater = false;     // an update turned out to be needed while the stop page held
  bool fetching = false;        // an update is being downloaded or installed
  bool fetchingNeeded = false;  // ...and it was needed to play
  bool checking = false;        // a hello probe for the offline page's retry is under way
  bool locked = false;          // the pointer is held and hidden
  LauncherStatus launcher;
  bool operator==(const State&) const = default;
};

// Which release check or hello probe an answer belongs to.
enum class Check { Startup, Recheck };
enum class Probe { Retry, Reconnect };
// The built-in screens, loaded without a base URL.
enum class Screen { Offline, Stop, UpdateNeeded };

namespace events {
struct Launched {};        // the window is up: the launcher shows while the network side is built
struct NetworkStarted {};  // the warden and the handler are ready: the first release check
struct ReleaseChecked {
  Check check;
  ReleaseStatus status;
  std::string failedProxy = {};  // unreachable because this proxy ("host:port") failed
};
struct LauncherReady {};
struct Play {};
struct Retry {};      // the offline page's timer or button
struct Reconnect {};  // a game page lost the world
struct ProbeAnswered {
  Probe probe;
  bool good;
};
struct UpdatePressed {};  // the banner's "Update" or a notice page's update button
struct Recheck {};        // the stop page asks for the seal to be checked again
struct Castle {};         // Back to the Castle
struct Reload {};
struct PageFailed {};  // a main-view load failed before its page came
struct PageProcessEnded {};
struct Stop {
  std::string reason;
};
struct UpdateNeeded {};
struct UpdateAvailable {};
struct UpdateProgress {  // the launcher's text while an update runs
  std::string text;
  double progress;
};
struct UpdateEnded {
  enum class Kind { Failed, Saved, Installed } kind;
  // Failed: the failure message; Saved: how this install is updated; Installed: what the launcher says
  std::string text;
};
struct LockAsked {
  bool on;
  bool windowKey;  // the main window has the keyboard
};
struct LockAnswered {
  bool held;
};
struct Unlock {};  // the window lost the keyboard, a key released it, or the program ends
}  // namespace events

using Event =
    std::variant<events::Launched, events::NetworkStarted, events::ReleaseChecked, events::LauncherReady, events::Play,
                 events::Retry, events::Reconnect, events::ProbeAnswered, events::UpdatePressed, events::Recheck,
                 events::Castle, events::Reload, events::PageFailed, events::PageProcessEnded, events::Stop,
                 events::UpdateNeeded, events::UpdateAvailable, events::UpdateProgress, events::UpdateEnded,
                 events::LockAsked, events::LockAnswered, events::Unlock>;

namespace actions {
struct LoadOwnPage {  // the in-app URL of path in the main view
  std::string path;
  bool operator==(const LoadOwnPage&) const = default;
};
struct ShowLauncher {  // the launcher page; its status follows once it is ready
  bool operator==(const ShowLauncher&) const = default;
};
struct ShowScreen {
  Screen screen;
  std::string reason;  // Stop: "seal", "rollback", "page" or empty
  bool operator==(const ShowScreen&) const = default;
};
struct SendLauncherStatus {  // the state's launcher status, to the launcher page
  bool operator==(const SendLauncherStatus&) const = default;
};
struct Say {  // the notice page's message line while one holds the window, else the banner
  std::string text;
  bool operator==(const Say&) const = default;
};
struct ShowUpdateNote {  // the banner's "update" note for the newer Kavro
  bool operator==(const ShowUpdateNote&) const = default;
};
struct ReloadPage {
  bool operator==(const ReloadPage&) const = default;
};
struct CheckRelease {
  Check check;
  bool operator==(const CheckRelease&) const = default;
};
struct ProbeHello {
  Probe probe;
  bool operator==(const ProbeHello&) const = default;
};
struct StartUpdate {  // one attempt for the newer Kavro
  bool operator==(const StartUpdate&) const = default;
};
struct LockPointer {
  bool on;
  bool operator==(const LockPointer&) const = default;
};
struct QuitSoon {  // the new Kavro is starting: this one ends shortly
  bool operator==(const QuitSoon&) const = default;
};
struct Log {  // a line for the event hook
  std::string line;
  bool operator==(const Log&) const = default;
};
}  // namespace actions

using Action =
    std::variant<actions::LoadOwnPage, actions::ShowLauncher, actions::ShowScreen, actions::SendLauncherStatus,
                 actions::Say, actions::ShowUpdateNote, actions::ReloadPage, actions::CheckRelease, actions::ProbeHello,
                 actions::StartUpdate, actions::LockPointer, actions::QuitSoon, actions::Log>;

struct Step {
  State state;
  std::vector<Action> actions;
};

// The state after event, and what to do about it, in order.
Step next(State state, const Event& event);

// Own pages may load: neither the stop page nor the update-needed page holds the window.
inline bool ownPagesAllowed(const State& state) { return !state.stopped && !state.blocked; }

}  // namespace shell
