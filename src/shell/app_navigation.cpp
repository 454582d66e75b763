// The web view's questions: the navigation policy, failures, a crashed page process, finished
// loads and the self-test.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/url.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/navigation.h"
#include "shell/policy.h"

namespace shell {

// Every hook of every view asks the one decision, which also remembers when the browser was
// started; what it decides is carried out here.
bool KavroApp::judge(const shell::navigation::Navigation& asked) {
  shell::navigation::Where where{!shell::ownPagesAllowed(state_), serverHost_, server_, platform::monotonicNow()};
  shell::navigation::Judged judged = shell::navigation::decide(std::move(book_), asked, where);
  book_ = std::move(judged.book);
  const shell::navigation::Decision& decision = judged.decision;
  if (decision.verdict == shell::navigation::Verdict::LoadInApp)
    loadIn(asked.mainView ? nullptr : askedBy_, decision.url);
  if (decision.verdict == shell::navigation::Verdict::Browser) {
    lifetime_.post([this, url = decision.url] { openOutside(url); });
  }
  return decision.verdict == shell::navigation::Verdict::Load;
}

// Once the engine has its answer: in the main view, or in the popup whose view is given.
void KavroApp::loadIn(const void* view, const std::string& url) {
  lifetime_.post([this, view, url] {
    if (!view) return window_->loadURL(url);
    for (const auto& popup : popups_) {
      if (popup->view() == view) popup->load(url);
    }
  });
}

// The engine does not name the frame at the action stage. The links and forms the top document
// follows are named there by the shell's relay; every other navigation passes it (unless it is
// the game's own while a notice page holds the window) and is answered at the first sign that it
// is the main frame's: its start, its answer, or its failure. A frame inside the page shows none
// of them and is left alone.
bool KavroApp::navigationAction(const window::NavigationAction& action) {
  askedBy_ = action.view;
  return judge({action.mainView, shell::navigation::Hook::Action, action.target, action.url, action.userGesture, false,
                action.navigation});
}

bool KavroApp::mainFrameStarted(const window::NavigationAction& started) {
  askedBy_ = started.view;
  return judge({started.mainView, shell::navigation::Hook::Started, window::NavigationTarget::MainFrame, started.url,
                started.userGesture, false, started.navigation});
}

bool KavroApp::navigationResponse(const window::NavigationResponse& response) {
  if (!response.mainFrame) return true;
  askedBy_ = response.view;
  return judge({response.mainView, shell::navigation::Hook::Response, window::NavigationTarget::MainFrame, response.url,
                response.userGesture, !response.canShowMimeType, response.navigation});
}

// A load stopped on purpose, or handed to a load of its own, is not worth the offline page.
bool KavroApp::loadFailed(const window::LoadFailure& failure) {
  if (failure.kind != window::LoadFailureKind::Failed) return false;
  askedBy_ = failure.view;
  // An address the frame may not show that failed before it was answered (an unknown host, a
  // scheme the engine cannot load): it is followed up, or refused, and the page stays.
  bool shows = judge({failure.mainView, shell::navigation::Hook::Failed, window::NavigationTarget::MainFrame,
                      failure.url, failure.userGesture, false, failure.navigation});
  if (!failure.mainView) return false;
  if (shows) dispatch(shell::events::PageFailed{});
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
    if (parts && parts->scheme == config::KavroScheme && !std::getenv("KAVRO_SELFTEST_STAY")) {
      desktop_.quit();
    }
  }));
}

}  // namespace shell
