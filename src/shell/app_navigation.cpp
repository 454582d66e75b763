// Web view host and navigation policy: own URLs, loading pages and screens, the offline page,
// the hello probe, the policy questions, failures and the self-test.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/settings.h"
#include "notices/launcher.h"
#include "platform/url.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/hello.h"
#include "shell/policy.h"
#include "window/application.h"

bool KavroApp::ours(const std::string& url) const { return ::ours(url, serverHost_); }

std::string KavroApp::inApp(const std::string& url) const { return ::inApp(url); }

void KavroApp::go(const std::string& path) {
  if (held()) return;
  screen_ = Screen::Game;
  window_->loadURL(KavroAppURL(path));
}

void KavroApp::castle() { go("/"); }

void KavroApp::screen(const std::string& html) {
  lock(false);
  noticeMessage_.clear();
  window_->loadHTML(html, std::nullopt);
}

void KavroApp::showOff() {
  if (screen_ == Screen::Offline || held()) return;
  screen_ = Screen::Offline;
  screen(std::string(resources::offlineHtml));
}

void KavroApp::check(std::function<void(bool)> completion) {
  platform::HttpRequest request;
  request.url = serverBase(server_) + "/api/hello";
  request.timeout = 4;
  request.maxBodyBytes = 1 << 20;  // a greeting of a few bytes; more is not the world answering
  auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
  shared_->fetch(std::move(request),
                 [life = lifetime_.ref(), done](std::string body, std::optional<platform::HttpResponse> response,
                                                std::optional<platform::HttpError> error) {
                   bool good = helloAnswered(response ? response->status : 0, body, error.has_value());
                   life.post([done, good] {
                     if (*done) (*done)(good);
                   });
                 });
}

void KavroApp::reloadPage() {
  if (screen_ == Screen::Offline) {
    castle();
  } else if (!held()) {
    window_->reload();
  }
}

bool KavroApp::navigationAction(const platform::NavigationAction& action) {
  NavigationDecision decision =
      decideNavigation(action, screen_ == Screen::Stopped, screen_ == Screen::UpdateNeeded, serverHost_);
  followUp(decision.loadInApp, decision.openOutside);
  return decision.allow;
}

// The engine does not name the frame at the action stage, so every navigation of the main view
// passes it and is answered at the first sign that it is the main frame's: its start, its
// answer, or its failure. A frame inside the page shows none of them and is left alone.
void KavroApp::mainFrameStarted(const std::string& url) {
  // A load the engine has not named yet (a screen loaded from memory before the web process is
  // up) has nothing to judge; stopping it would stop whichever load is newest, such as a stop page.
  if (url.empty()) return;
  if (mainFrameWent(url)) return;
  window_->stopLoading();
}

bool KavroApp::mainFrameWent(const std::string& url) {
  platform::NavigationAction action;
  action.url = url;
  NavigationDecision decision =
      decideNavigation(action, screen_ == Screen::Stopped, screen_ == Screen::UpdateNeeded, serverHost_);
  followUp(decision.loadInApp, decision.openOutside);
  return decision.allow;
}

// Follow-ups run once the engine has its answer.
void KavroApp::followUp(const std::optional<std::string>& loadInApp, const std::optional<std::string>& openOutside) {
  if (loadInApp) lifetime_.post([this, url = *loadInApp] { window_->loadURL(url); });
  if (openOutside) lifetime_.post([this, url = *openOutside] { this->openOutside(url); });
}

bool KavroApp::navigationResponse(const platform::NavigationResponse& response) {
  if (response.mainView && response.mainFrame && !mainFrameWent(response.url)) return false;
  ResponseDecision decision = decideResponse(response, server_);
  followUp(std::nullopt, decision.openOutside);
  return decision.allow;
}

bool KavroApp::loadFailed(const platform::LoadFailure& failure) {
  if (!failure.mainView || failureIgnored(failure.domain, failure.code)) return false;
  // An address the main frame may not show that failed before it was answered (an unknown
  // host, a scheme the engine cannot load): it is followed up and the page stays.
  if (!mainFrameWent(failure.url)) return true;
  showOff();
  return true;
}

void KavroApp::pageProcessEnded(bool mainView) {
  if (!mainView) return;
  lock(false);
  castle();
}

void KavroApp::loadFinished(bool mainView) {
  // A message said while the notice page was still loading went to the page before it.
  if (mainView && held() && !noticeMessage_.empty()) window_->evaluate(noticeMessageScript(noticeMessage_));
  if (!mainView || !std::getenv("KAVRO_SELFTEST") || screen_ == Screen::Launcher) return;
  selfTest();
}

void KavroApp::selfTest() {
  window_->evaluate(std::string(resources::selftestJs), lifetime_.guard([this](bool, const std::string& result) {
    std::fprintf(stdout, "SELFTEST %s\n", result.c_str());
    std::fflush(stdout);
    auto parts = platform::parseUrl(window_->currentURL());
    if (parts && parts->scheme == KavroScheme && !std::getenv("KAVRO_SELFTEST_STAY")) {
      platform::Application::quit();
    }
  }));
}
