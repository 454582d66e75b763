#include "shell/shell_state.h"

#include <utility>

#include "config/settings.h"
#include "notices/banner_text.h"
#include "notices/launcher.h"
#include "updater/decisions.h"
#include "util/json.h"

namespace shell {
namespace {

constexpr const char* kChecking = "Checking for the new Kavro\u2026";
constexpr const char* kUpToDate = "Kavro is up to date.";
constexpr const char* kNotAnswering = "The world isn't answering right now. Press Play to wait for it.";
constexpr const char* kCheckingSeal = "Checking Vantor's seal again\u2026";
constexpr const char* kNoSection = "{}";

std::string proxyFailed(const std::string& proxy) {
  return "The proxy " + proxy + " isn't letting Kavro through. Check the proxy settings, then press Play.";
}

std::string stillNotSealed() {
  return "Still not Vantor's seal. Try again later, or play at " + std::string(config::KavroSiteDomain) +
         " in the browser.";
}

template <class Shown>
bool showing(const State& state) {
  return std::holds_alternative<Shown>(state.window);
}

std::string readyNote(const std::string& shell) {
  std::optional<util::JsonDocument> section = util::JsonParseObject(shell);
  if (section) return notices::updateReadyNote(*section);
  util::JsonDocument empty;
  empty.SetObject();
  return notices::updateReadyNote(empty);
}

// One event's work: the state it changes and the actions it collects, in order.
class Transition {
 public:
  explicit Transition(State state) : s_(std::move(state)), offered_(updateOffered(s_)) {}
  Step finish() && {
    if (updateOffered(s_) != offered_) act(actions::OfferUpdate{updateOffered(s_)});
    return {std::move(s_), std::move(acts_)};
  }

  void operator()(const events::Launched&) { openLauncher(kChecking); }

  void operator()(const events::NetworkStarted&) { act(actions::CheckRelease{Check::Startup}); }

  void operator()(const events::ReleaseChecked& e) {
    if (e.check == Check::Startup) return startupChecked(e.status, e.failedProxy);
    if (e.status == warden::ReleaseStatus::Bad) return say(stillNotSealed());
    auto* stop = std::get_if<shown::Stop>(&s_.window);
    if (!stop) return go("/");
    // The stop page lifts to what it held back: the game, or the update this Kavro needs.
    if (stop->lifts == shown::Stop::Lifts::UpdateNeeded) return showUpdateNeeded();
    s_.window = shown::Game{};
    go("/");
  }

  void operator()(const events::LauncherReady&) {
    if (auto* launcher = std::get_if<shown::Launcher>(&s_.window)) {
      LauncherStatus status = launcher->status;
      launcherSay(status.text, status.progress, status.ready);
    }
  }

  void operator()(const events::Play&) {
    auto* launcher = std::get_if<shown::Launcher>(&s_.window);
    if (launcher && launcher->status.ready && s_.update == Update::None) go("/");
  }

  void operator()(const events::Retry&) {
    if (s_.checking) return;
    s_.checking = true;
    act(actions::ProbeHello{Probe::Retry});
  }

  void operator()(const events::Reconnect&) { act(actions::ProbeHello{Probe::Reconnect}); }

  void operator()(const events::ProbeAnswered& e) {
    if (e.probe == Probe::Retry) {
      s_.checking = false;
      if (e.good) go("/");
    } else if (!e.good) {
      showOffline();
    }
  }

  // The banner's Update and a notice page's update button. Nothing starts while the stop page
  // holds the window: an update named by a release that then failed its seal is not fetched.
  void operator()(const events::UpdatePressed& e) {
    if (!updateOffered(s_)) return;
    bool needed = showing<shown::UpdateNeeded>(s_);
    std::string section = s_.newer.value_or(e.wardenShell.value_or(kNoSection));
    openLauncher(updater::kGetting);
    install(needed, section);
  }

  void operator()(const events::Recheck&) {
    say(kCheckingSeal);
    act(actions::CheckRelease{Check::Recheck});
  }

  void operator()(const events::Castle&) { go("/"); }

  void operator()(const events::Reload&) {
    if (showing<shown::Offline>(s_)) return go("/");
    if (!ownPagesAllowed(s_)) return;
    act(actions::ReloadPage{});
  }

  void operator()(const events::PageFailed&) { showOffline(); }

  void operator()(const events::PageProcessEnded&) {
    unlock();
    go("/");
  }

  // Nothing gates the stop page. What it lifts to: the update-needed page when that page or a
  // needed update was what it replaced, or when one was needed meanwhile; else the game.
  void operator()(const events::Stop& e) {
    bool needed = showing<shown::UpdateNeeded>(s_) || s_.update == Update::Needed || liftsToUpdateNeeded();
    act(actions::Log{"stop " + e.reason});
    screen(shown::Stop{needed ? shown::Stop::Lifts::UpdateNeeded : shown::Stop::Lifts::Game},
           actions::ShowScreen{Screen::Stop, e.reason, {}});
  }

  void operator()(const events::UpdateNeeded& e) {
    if (s_.update == Update::None) s_.newer = e.shell;
    if (showing<shown::Launcher>(s_)) return install(true, e.shell);
    updateNeeded();
  }

  void operator()(const events::UpdateAvailable& e) {
    if (s_.update == Update::None) s_.newer = e.shell;
    act(actions::Log{"update-available"});
    if (showing<shown::Launcher>(s_)) return install(false, e.shell);
    act(actions::ShowUpdateNote{readyNote(s_.newer.value_or(e.shell))});
  }

  void operator()(const events::UpdateProgress& e) { launcherSay(e.text, e.progress, false); }

  void operator()(const events::UpdateEnded& e) {
    using Kind = events::UpdateEnded::Kind;
    if (e.kind == Kind::Installed) {
      act(actions::Log{"update-installed"});
      launcherSay(e.text, 1, false);
      return act(actions::QuitSoon{});
    }
    bool needed = s_.update == Update::Needed;
    s_.update = Update::None;
    if (e.kind == Kind::Failed) {
      act(actions::Log{"update-failed " + e.text});
      if (needed) return returnToUpdateNeeded(e.text);
      return launcherSay(e.text + updater::kPlayNow, -1, true);
    }
    act(actions::Log{"update-saved"});
    if (needed) return returnToUpdateNeeded(e.text);  // how this kind of install is updated
    launcherSay(e.text + updater::kSavedOnLauncher, -1, true);
  }

  void operator()(const events::LockAsked& e) {
    if (!e.on) return unlock();
    if (s_.locked || !e.windowActive) return;
    act(actions::LockPointer{true});
  }

  void operator()(const events::LockAnswered& e) { s_.locked = e.held; }

  void operator()(const events::Unlock&) { unlock(); }

  // A message said while a notice page was still loading went to the page before it.
  void operator()(const events::PageLoaded&) {
    if (!ownPagesAllowed(s_)) act(actions::RepeatMessage{});
  }

 private:
  void act(Action action) { acts_.push_back(std::move(action)); }

  void startupChecked(warden::ReleaseStatus status, const std::string& failedProxy) {
    if (status == warden::ReleaseStatus::Bad || s_.update != Update::None || !showing<shown::Launcher>(s_)) return;
    if (status == warden::ReleaseStatus::Ok) return launcherSay(kUpToDate, -1, true);
    launcherSay(failedProxy.empty() ? kNotAnswering : proxyFailed(failedProxy), -1, true);
  }

  bool liftsToUpdateNeeded() const {
    auto* stop = std::get_if<shown::Stop>(&s_.window);
    return stop && stop->lifts == shown::Stop::Lifts::UpdateNeeded;
  }

  // An own page by path, unless the stop or update-needed page holds the window.
  void go(const std::string& path) {
    if (!ownPagesAllowed(s_)) return;
    s_.window = shown::Game{};
    act(actions::LoadOwnPage{path});
  }

  // A built-in screen takes the place of whatever showed, the launcher and the offline page too.
  void screen(Window shows, actions::ShowScreen show) {
    unlock();
    s_.window = std::move(shows);
    if (!ownPagesAllowed(s_)) act(actions::ClosePopups{});
    act(std::move(show));
  }

  // Once: an offline page already up keeps its retry counter.
  void showOffline() {
    if (showing<shown::Offline>(s_) || !ownPagesAllowed(s_)) return;
    screen(shown::Offline{}, actions::ShowScreen{Screen::Offline, {}, {}});
  }

  // The launcher, whatever showed; the callers decide whether it may come.
  void openLauncher(const std::string& text) {
    unlock();
    s_.window = shown::Launcher{{text, -1, false}};
    act(actions::ShowLauncher{});
  }

  // Logged whether or not the launcher shows; it reaches the page only while it does.
  void launcherSay(const std::string& text, double progress, bool ready) {
    act(actions::Log{notices::launcherEventLine(text, ready)});
    auto* launcher = std::get_if<shown::Launcher>(&s_.window);
    if (!launcher) return;
    launcher->status = {text, progress, ready};
    act(actions::SendLauncherStatus{launcher->status});
  }

  void say(const std::string& text) { act(actions::Say{text, !ownPagesAllowed(s_)}); }

  // While the stop page holds, an update that turns out to be needed waits behind it: the page
  // stays, and a good re-check shows the update-needed page instead of the game.
  void updateNeeded() {
    if (auto* stop = std::get_if<shown::Stop>(&s_.window)) {
      stop->lifts = shown::Stop::Lifts::UpdateNeeded;
      return;
    }
    if (showing<shown::UpdateNeeded>(s_) || s_.update != Update::None) return;
    showUpdateNeeded();
  }

  void showUpdateNeeded() {
    act(actions::Log{"update-needed"});
    screen(shown::UpdateNeeded{}, actions::ShowScreen{Screen::UpdateNeeded, {}, s_.newer.value_or(kNoSection)});
  }

  void install(bool needed, const std::string& section) {
    if (s_.update != Update::None || showing<shown::Stop>(s_)) return;
    s_.update = needed ? Update::Needed : Update::Optional;
    s_.newer = section;
    act(actions::StartUpdate{section});
  }

  void returnToUpdateNeeded(const std::string& message) {
    if (!showing<shown::Stop>(s_)) s_.window = shown::Game{};  // the update-needed page comes again
    updateNeeded();
    say(message);
  }

  void unlock() {
    if (!s_.locked) return;
    s_.locked = false;
    act(actions::LockPointer{false});
  }

  State s_;
  bool offered_;  // whether the banner offered Update before the event
  std::vector<Action> acts_;
};

}  // namespace

bool ownPagesAllowed(const State& state) {
  return !showing<shown::Stop>(state) && !showing<shown::UpdateNeeded>(state);
}

bool inLauncher(const State& state) { return showing<shown::Launcher>(state); }

bool updateOffered(const State& state) { return state.update == Update::None && !showing<shown::Stop>(state); }

Step next(State state, const Event& event) {
  Transition transition(std::move(state));
  std::visit(transition, event);
  return std::move(transition).finish();
}

}  // namespace shell
