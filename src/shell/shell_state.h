#pragma once
// The shell's state as one value, and the one function that moves it: next(state, event) gives
// the state after the event and what the application must do, in order. Nothing here touches the
// window, the network or the clock; KavroApp carries the actions out and feeds their answers
// back in as events.
#include <optional>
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

// What the main window shows: one of these, never two.
namespace shown {
struct Game {  // an own page of the game
  bool operator==(const Game&) const = default;
};
struct Launcher {
  LauncherStatus status;
  bool operator==(const Launcher&) const = default;
};
struct Offline {  // the offline page, which keeps retrying
  bool operator==(const Offline&) const = default;
};
// The stop page: the release failed its seal or went back in number, or a page did not match.
// Only a good re-check from it lifts it, and then `lifts` says what comes.
struct Stop {
  enum class Lifts { Game, UpdateNeeded } lifts = Lifts::Game;
  bool operator==(const Stop&) const = default;
};
struct UpdateNeeded {  // the update-needed page: this Kavro is too old to play
  bool operator==(const UpdateNeeded&) const = default;
};
}  // namespace shown
using Window = std::variant<shown::Game, shown::Launcher, shown::Offline, shown::Stop, shown::UpdateNeeded>;

// The update under way, if any; a needed one returns to the update-needed page when it does not
// end in the new Kavro.
enum class Update { None, Optional, Needed };

struct State {
  Window window = shown::Launcher{};
  Update update = Update::None;
  // The shell section (JSON text) of the newer Kavro the notices name and an update installs.
  std::optional<std::string> newer;
  bool checking = false;  // a hello probe for the offline page's retry is under way
  bool locked = false;    // the pointer is held and hidden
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
  warden::ReleaseStatus status;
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
// The banner's "Update" or a notice page's update button. wardenShell: the shell section of the
// release the warden holds now (JSON text), for when no notice named a newer Kavro.
struct UpdatePressed {
  std::optional<std::string> wardenShell;
};
struct Recheck {};  // the stop page asks for the seal to be checked again
struct Castle {};   // Back to the Castle
struct Reload {};
struct PageFailed {};  // a main-view load failed before its page came
struct PageProcessEnded {};
struct Stop {
  std::string reason;
};
struct UpdateNeeded {  // the release's shell section, as JSON text ("{}" when the server named none)
  std::string shell;
};
struct UpdateAvailable {
  std::string shell;
};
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
  bool windowActive;  // the main window is the active one (keys go to it)
};
struct LockAnswered {
  bool held;
};
struct Unlock {};      // the window lost the keyboard, a key released it, or the program ends
struct PageLoaded {};  // the main view finished loading a document
}  // namespace events

using Event =
    std::variant<events::Launched, events::NetworkStarted, events::ReleaseChecked, events::LauncherReady, events::Play,
                 events::Retry, events::Reconnect, events::ProbeAnswered, events::UpdatePressed, events::Recheck,
                 events::Castle, events::Reload, events::PageFailed, events::PageProcessEnded, events::Stop,
                 events::UpdateNeeded, events::UpdateAvailable, events::UpdateProgress, events::UpdateEnded,
                 events::LockAsked, events::LockAnswered, events::Unlock, events::PageLoaded>;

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
  std::string shell;   // UpdateNeeded: the newer Kavro's shell section, as JSON text
  bool operator==(const ShowScreen&) const = default;
};
struct SendLauncherStatus {  // to the launcher page
  LauncherStatus status;
  bool operator==(const SendLauncherStatus&) const = default;
};
struct Say {
  std::string text;
  bool held;  // a notice page holds the window: its message line; otherwise the banner's "update" note
  bool operator==(const Say&) const = default;
};
struct RepeatMessage {  // a notice page finished loading: its message line is written again
  bool operator==(const RepeatMessage&) const = default;
};
struct ShowUpdateNote {  // the banner's "update" note for the newer Kavro
  std::string text;
  bool operator==(const ShowUpdateNote&) const = default;
};
struct OfferUpdate {  // whether the banner's Update button may show
  bool offer;
  bool operator==(const OfferUpdate&) const = default;
};
struct ReloadPage {
  bool operator==(const ReloadPage&) const = default;
};
struct ClosePopups {  // a notice page comes: nothing of the game stays open beside it
  bool operator==(const ClosePopups&) const = default;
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
  std::string shell;  // its shell section, as JSON text
  bool operator==(const StartUpdate&) const = default;
};
struct LockPointer {
  bool on;
  bool operator==(const LockPointer&) const = default;
};
struct QuitSoon {  // the new Kavro is starting: this one ends shortly
  bool operator==(const QuitSoon&) const = default;
};
struct Log {  // a line for the shell's log
  std::string line;
  bool operator==(const Log&) const = default;
};
}  // namespace actions

using Action =
    std::variant<actions::LoadOwnPage, actions::ShowLauncher, actions::ShowScreen, actions::SendLauncherStatus,
                 actions::Say, actions::RepeatMessage, actions::ShowUpdateNote, actions::OfferUpdate,
                 actions::ReloadPage, actions::ClosePopups, actions::CheckRelease, actions::ProbeHello,
                 actions::StartUpdate, actions::LockPointer, actions::QuitSoon, actions::Log>;

struct Step {
  State state;
  std::vector<Action> actions;
};

// The state after event, and what to do about it, in order.
Step next(State state, const Event& event);

// Own pages may load: neither the stop page nor the update-needed page holds the window.
bool ownPagesAllowed(const State& state);
// The launcher page is the main view's document.
bool inLauncher(const State& state);
// The banner may offer Update: one would start if the player pressed it.
bool updateOffered(const State& state);

}  // namespace shell
