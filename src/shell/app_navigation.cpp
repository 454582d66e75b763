// The web view's questions: the navigation policy, failures, a crashed page process, finished
// loads and the self-test.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/settings.h"
#include "platform/url.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/policy.h"

bool KavroApp::navigationAction(const platform::NavigationAction& action) {
  bool held = !shell::ownPagesAllowed(state_);
  NavigationDecision decision = decideNavigation(action, held, held, serverHost_);
  followUp(decision.loadInApp, decision.openOutside);
  return decision.allow;
}

// The engine does not name the frame at the action stage. The links and forms the top document
// follows are named there by the shell's relay; every other navigation of the main view passes it
// (unless it is the game's own while stopped or blocked) and is answered at the first sign that it
// is the main frame's: its start, its answer, or its failure. A frame inside the page shows none
// of them and is left alone.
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
  bool held = !shell::ownPagesAllowed(state_);
  NavigationDecision decision = decideNavigation(action, held, held, serverHost_);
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
  dispatch(shell::events::PageFailed{});
  return true;
}

void KavroApp::pageProcessEnded(bool mainView) {
  if (mainView) dispatch(shell::events::PageProcessEnded{});
}

void KavroApp::loadFinished(bool mainView) {
  if (!mainView) return;
  dispatch(shell::events::PageLoaded{});
  if (!std::getenv("KAVRO_SELFTEST") || shell::inLauncher(state_)) return;
  selfTest();
}

void KavroApp::selfTest() {
  window_->evaluate(std::string(resources::selftestJs), lifetime_.guard([this](bool, const std::string& result) {
    std::fprintf(stdout, "SELFTEST %s\n", result.c_str());
    std::fflush(stdout);
    auto parts = platform::parseUrl(window_->currentURL());
    if (parts && parts->scheme == KavroScheme && !std::getenv("KAVRO_SELFTEST_STAY")) {
      desktop_.quit();
    }
  }));
}
