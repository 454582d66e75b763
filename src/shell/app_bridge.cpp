// The script bridge's messages, pointer lock and the window's callbacks.
#include "config/settings.h"
#include "shell/app.h"
#include "shell/messages.h"
#include "warden/warden.h"
#include "window/application.h"

void KavroApp::scriptMessage(const platform::ScriptMessage& message) {
  if (!window_) return;
  MessageRoute route = routeMessage(message, screen_ == Screen::Launcher, serverHost_, window_->currentURL());
  switch (route.action) {
    case MessageAction::Ignore:
      return;
    case MessageAction::LauncherReady:
      launcherSay(launchText_, launchProgress_, launchReady_);
      return;
    case MessageAction::Play:
      if (launchReady_ && !fetching_) castle();
      return;
    case MessageAction::Lock:
      lock(route.on);
      return;
    case MessageAction::FullScreen:
      toggleFullScreen();
      return;
    case MessageAction::Retry:
      if (checking_) return;
      checking_ = true;
      check([this](bool good) {
        checking_ = false;
        if (good) castle();
      });
      return;
    case MessageAction::Reconnect:
      check([this](bool good) {
        if (!good) showOff();
      });
      return;
    case MessageAction::Update:
      downloadUpdate();
      return;
    case MessageAction::Recheck:
      recheck();
      return;
    case MessageAction::Site:
      openOutside(KavroSiteURL);
      return;
  }
}

void KavroApp::recheck() {
  say("Checking Vantor's seal again\u2026");
  warden_->check(lifetime_.guard([this](ReleaseStatus status) {
    if (status == ReleaseStatus::Bad) {
      say("Still not Vantor's seal. Try again later, or play at " + std::string(KavroSiteDomain) + " in the browser.");
      return;
    }
    if (screen_ == Screen::Stopped) screen_ = Screen::Game;
    castle();
  }));
}

void KavroApp::lock(bool on) {
  if (!window_) return;
  if (on) {
    if (locked_ || !window_->isKey()) return;
    locked_ = window_->lockPointer(true);
  } else {
    if (!locked_) return;
    window_->lockPointer(false);
    locked_ = false;
  }
}

void KavroApp::toggleFullScreen() {
  if (window_) window_->toggleFullScreen();
}

void KavroApp::windowWillClose() {
  lock(false);
  platform::Application::quit();
}

void KavroApp::windowResignedKey() { lock(false); }

void KavroApp::fullScreenChanged(bool entered) { defaults_.setBoolean("KavroFullScreen", entered); }
