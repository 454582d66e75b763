// The script bridge's messages, pointer lock and the window's callbacks.
#include "platform/application.h"
#include "shell/app.h"
#include "shell/messages.h"
#include "config/settings.h"
#include "warden/warden.h"

void KavroApp::scriptMessage(const platform::ScriptMessage& message) {
  MessageRoute route = routeMessage(message, inLauncher, serverHost_);
  switch (route.action) {
    case MessageAction::Ignore:
      return;
    case MessageAction::LauncherReady:
      launcherSay(launchText, launchProgress, launchReady);
      return;
    case MessageAction::Play:
      if (launchReady && !fetching) castle();
      return;
    case MessageAction::Lock:
      lock(route.on);
      return;
    case MessageAction::FullScreen:
      toggleFullScreen();
      return;
    case MessageAction::Retry:
      if (checking) return;
      checking = true;
      check([this](bool good) {
        checking = false;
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
  std::weak_ptr<KavroApp> weak = weak_from_this();
  warden_->check([weak](ReleaseStatus status) {
    auto self = weak.lock();
    if (!self) return;
    if (status == ReleaseStatus::Bad) {
      self->say("Still not Vantor's seal. Try again later, or play at " + std::string(KavroSiteDomain) +
                " in the browser.");
      return;
    }
    self->stopped = false;
    self->castle();
  });
}

void KavroApp::lock(bool on) {
  if (!window_) return;
  if (on) {
    if (locked || !window_->isKey()) return;
    window_->lockPointer(true);
    locked = true;
  } else {
    if (!locked) return;
    window_->lockPointer(false);
    locked = false;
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
