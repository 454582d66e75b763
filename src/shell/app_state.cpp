// The shell's state moves only here: each event goes through shell::next, and the actions that
// come back are carried out in order. An action whose answer comes later (a probe, a release
// check, an update, the pointer) feeds that answer back in as another event; one that answers at
// once waits in the queue until the actions before it have run, so next is never re-entered.
#include <utility>

#include "config/settings.h"
#include "notices/banner_text.h"
#include "notices/launcher.h"
#include "notices/notice_page.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/hello.h"
#include "updater/decisions.h"
#include "warden/warden.h"

namespace shell {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A shell section the state carries as text; one that does not parse counts as empty.
util::JsonDocument parsed(const std::string& json) {
  std::optional<util::JsonDocument> document = util::JsonParseObject(json);
  if (document) return std::move(*document);
  util::JsonDocument empty;
  empty.SetObject();
  return empty;
}

}  // namespace

void KavroApp::dispatch(shell::Event event) {
  pending_.push_back(std::move(event));
  if (dispatching_) return;
  dispatching_ = true;
  while (!pending_.empty()) {
    shell::Event first = std::move(pending_.front());
    pending_.pop_front();
    shell::Step step = shell::next(state_, first);
    state_ = std::move(step.state);
    for (const shell::Action& action : step.actions) perform(action);
  }
  dispatching_ = false;
}

void KavroApp::perform(const shell::Action& action) {
  namespace a = shell::actions;
  std::visit(Overloaded{
                 [this](const a::LoadOwnPage& load) { window_->loadURL(config::KavroAppURL(load.path)); },
                 [this](const a::ShowLauncher&) {
                   window_->loadHTML(std::string(resources::launcherHtml), config::KavroAppURL("/launcher"));
                 },
                 [this](const a::ShowScreen& show) { performShowScreen(show); },
                 [this](const a::SendLauncherStatus& send) {
                   const shell::LauncherStatus& status = send.status;
                   window_->evaluate(notices::launcherStatusScript(status.text, status.progress, status.ready));
                 },
                 [this](const a::Say& say) { notices_->say(say.text, say.held); },
                 [this](const a::RepeatMessage&) { notices_->pageLoaded(true); },
                 [this](const a::ShowUpdateNote& note) { notices_->note("update", note.text); },
                 [this](const a::OfferUpdate& offer) { notices_->offerUpdates(offer.offer); },
                 [this](const a::ReloadPage&) { window_->reload(); },
                 [this](const a::ClosePopups&) { closePopups(); },
                 [this](const a::CheckRelease& check) { checkRelease(check.check); },
                 [this](const a::ProbeHello& probe) { probeHello(probe.probe); },
                 [this](const a::StartUpdate& start) { startUpdate(start.shell); },
                 [this](const a::LockPointer& lock) { lockPointer(lock.on); },
                 [this](const a::QuitSoon&) {
                   // The new Kavro waits for this one to end, so it is not taken for a second launch.
                   lifetime_.after(0.4, [this] { desktop_.quit(); });
                 },
                 [this](const a::Log& log) { logLine(log.line); },
             },
             action);
}

void KavroApp::performShowScreen(const shell::actions::ShowScreen& show) {
  notices_->screenShown();
  switch (show.screen) {
    case shell::Screen::Offline:
      return window_->loadHTML(std::string(resources::offlineHtml), std::nullopt);
    case shell::Screen::Stop:
      return window_->loadHTML(
          notices::stopPage(show.reason.empty() ? std::nullopt : std::optional<std::string>(show.reason)),
          std::nullopt);
    case shell::Screen::UpdateNeeded:
      return window_->loadHTML(notices::updateNeededPage(parsed(show.shell)), std::nullopt);
  }
}

void KavroApp::checkRelease(shell::Check check) {
  warden_->check(lifetime_.guard([this, check](warden::ReleaseStatus status) {
    dispatch(shell::events::ReleaseChecked{check, status, warden_->releaseCheck().failedProxy()});
  }));
}

// The hello probe: yes when "/api/hello" names the game within 4 seconds.
void KavroApp::probeHello(shell::Probe probe) {
  http::HttpRequest request;
  request.url = config::serverBase(server_) + "/api/hello";
  request.timeout = 4;
  request.maxBodyBytes = 1 << 20;  // a greeting of a few bytes; more is not the world answering
  shared_->fetch(std::move(request),
                 [life = lifetime_.ref(), this, probe](std::string body, std::optional<http::HttpResponse> response,
                                                       std::optional<http::HttpError> error) {
                   bool good = helloAnswered(response ? response->status : 0, body, error.has_value());
                   life.post([this, probe, good] { dispatch(shell::events::ProbeAnswered{probe, good}); });
                 });
}

void KavroApp::startUpdate(const std::string& shell) {
  updater::UpdateFlow::Reports reports;
  reports.progress = [this](const std::string& text, double progress) {
    dispatch(shell::events::UpdateProgress{text, progress});
  };
  reports.ended = [this](updater::UpdateFlow::Ended how, const std::string& text) {
    using Kind = shell::events::UpdateEnded::Kind;
    Kind kind = how == updater::UpdateFlow::Ended::Failed  ? Kind::Failed
                : how == updater::UpdateFlow::Ended::Saved ? Kind::Saved
                                                           : Kind::Installed;
    dispatch(shell::events::UpdateEnded{kind, text});
  };
  update_->start(parsed(shell), server_, std::move(reports));
}

void KavroApp::lockPointer(bool on) {
  if (!on) {
    window_->lockPointer(false);
    return;
  }
  dispatch(shell::events::LockAnswered{window_->lockPointer(true)});
}

}  // namespace shell
