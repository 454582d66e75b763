#include "shell/shell_state.h"

#include <utility>

#include "config/settings.h"
#include "notices/launcher.h"
#include "updater/decisions.h"

namespace shell {
namespace {

constexpr const char* kChecking = "Checking for the new Kavro\u2026";
constexpr const char* kUpToDate = "Kavro is up to date.";
constexpr const char* kNotAnswering = "The world isn't answering right now. Press Play to wait for it.";
constexpr const char* kCheckingSeal = "Checking Vantor's seal again\u2026";

std::string proxyFailed(const std::string& proxy) {
  return "The proxy " + proxy + " isn't letting Kavro through. Check the proxy settings, then press Play.";
}

std::string stillNotSealed() {
  return "Still not Vantor's seal. Try again later, or play at " + std::string(KavroSiteDomain) + " in the browser.";
}

// One event's work: the state it changes and the actions it collects, in order.
class Transition {
 public:
  explicit Transition(State state) : s_(std::move(state)) {}
  Step finish() && { return {std::move(s_), std::move(acts_)}; }

  void operator()(const events::Launched&) { showLauncher(kChecking); }

  void operator()(const events::NetworkStarted&) { act(actions::CheckRelease{Check::Startup}); }

  void operator()(const events::ReleaseChecked& e) {
    if (e.check == Check::Startup) return startupChecked(e.status, e.failedProxy);
    if (e.status == ReleaseStatus::Bad) return act(actions::Say{stillNotSealed()});
    s_.stopped = false;
    if (s_.neededLater) {
      s_.neededLater = false;
      return updateNeeded();
    }
    go("/");
  }

  void operator()(const events::LauncherReady&) {
    if (s_.inLauncher) launcherSay(s_.launcher.text, s_.launcher.progress, s_.launcher.ready);
  }

  void operator()(const events::Play&) {
    if (s_.inLauncher && s_.launcher.ready && !s_.fetching) go("/");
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
  void operator()(const events::UpdatePressed&) {
    if (s_.fetching || s_.stopped) return;
    bool needed = s_.blocked;
    s_.blocked = false;
    showLauncher(updater::kGetting);
    install(needed);
  }

  void operator()(const events::Recheck&) {
    act(actions::Say{kCheckingSeal});
    act(actions::CheckRelease{Check::Recheck});
  }

  void operator()(const events::Castle&) { go("/"); }

  void operator()(const events::Reload&) {
    if (s_.offline) return go("/");
    if (!ownPagesAllowed(s_)) return;
    act(actions::ReloadPage{});
  }

  void operator()(const events::PageFailed&) { showOffline(); }

  void operator()(const events::PageProcessEnded&) {
    unlock();
    go("/");
  }

  void operator()(const events::Stop& e) {
    s_.stopped = true;
    act(actions::Log{"stop " + e.reason});
    screen(Screen::Stop, e.reason);
  }

  void operator()(const events::UpdateNeeded&) {
    if (s_.inLauncher) return install(true);
    updateNeeded();
  }

  void operator()(const events::UpdateAvailable&) {
    if (s_.inLauncher) return install(false);
    act(actions::ShowUpdateNote{});
  }

  void operator()(const events::UpdateProgress& e) { launcherSay(e.text, e.progress, false); }

  void operator()(const events::UpdateEnded& e) {
    using Kind = events::UpdateEnded::Kind;
    if (e.kind == Kind::Installed) {
      act(actions::Log{"update-installed"});
      launcherSay(e.text, 1, false);
      return act(actions::QuitSoon{});
    }
    bool needed = s_.fetchingNeeded;
    s_.fetching = false;
    s_.fetchingNeeded = false;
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
    if (s_.locked || !e.windowKey) return;
    act(actions::LockPointer{true});
  }

  void operator()(const events::LockAnswered& e) { s_.locked = e.held; }

  void operator()(const events::Unlock&) { unlock(); }

 private:
  void act(Action action) { acts_.push_back(std::move(action)); }

  void startupChecked(ReleaseStatus status, const std::string& failedProxy) {
    if (status == ReleaseStatus::Bad || s_.fetching || !s_.inLauncher) return;
    if (status == ReleaseStatus::Ok) return launcherSay(kUpToDate, -1, true);
    launcherSay(failedProxy.empty() ? kNotAnswering : proxyFailed(failedProxy), -1, true);
  }

  // An own page by path, unless the stop or update-needed page holds the window.
  void go(const std::string& path) {
    if (!ownPagesAllowed(s_)) return;
    s_.offline = false;
    s_.inLauncher = false;
    act(actions::LoadOwnPage{path});
  }

  // A built-in screen takes the place of whatever showed, the launcher and the offline page too.
  void screen(Screen which, std::string reason = {}) {
    unlock();
    s_.inLauncher = false;
    s_.offline = which == Screen::Offline;
    act(actions::ShowScreen{which, std::move(reason)});
  }

  // Once: an offline page already up keeps its retry counter.
  void showOffline() {
    if (s_.offline || !ownPagesAllowed(s_)) return;
    screen(Screen::Offline);
  }

  // The launcher is an own page: refused while the stop or update-needed page holds the window.
  void showLauncher(const std::string& text) {
    if (!ownPagesAllowed(s_)) return;
    unlock();
    s_.launcher = {text, -1, false};
    s_.inLauncher = true;
    s_.offline = false;
    act(actions::ShowLauncher{});
  }

  // Stored whether or not the launcher shows; it reaches the page only while it does.
  void launcherSay(const std::string& text, double progress, bool ready) {
    s_.launcher = {text, progress, ready};
    act(actions::Log{launcherEventLine(text, ready)});
    if (s_.inLauncher) act(actions::SendLauncherStatus{});
  }

  // While the stop page holds, an update that turns out to be needed waits behind it: the page
  // stays, and a good re-check shows the update-needed page instead of the game.
  void updateNeeded() {
    if (s_.stopped) {
      s_.neededLater = true;
      return;
    }
    if (s_.blocked || s_.fetching) return;
    act(actions::Log{"update-needed"});
    s_.blocked = true;
    screen(Screen::UpdateNeeded);
  }

  void install(bool needed) {
    if (s_.fetching || s_.stopped) return;
    s_.fetching = true;
    s_.fetchingNeeded = needed;
    act(actions::StartUpdate{});
  }

  void returnToUpdateNeeded(const std::string& message) {
    s_.inLauncher = false;
    s_.blocked = false;
    updateNeeded();
    act(actions::Say{message});
  }

  void unlock() {
    if (!s_.locked) return;
    s_.locked = false;
    act(actions::LockPointer{false});
  }

  State s_;
  std::vector<Action> acts_;
};

}  // namespace

Step next(State state, const Event& event) {
  Transition transition(std::move(state));
  std::visit(transition, event);
  return std::move(transition).finish();
}

}  // namespace shell
