// The script bridge's messages, pointer lock, full screen and the window's callbacks.
#include "config/settings.h"
#include "shell/app.h"
#include "shell/messages.h"

namespace shell {

// Turns a page's message into one event or window call. routeMessage gets the launcher state, the
// server's host and the view's current address along with the message, and its answer alone picks
// the case below.
void KavroApp::scriptMessage(const window::ScriptMessage& message) {
  if (!window_) return;
  MessageRoute route = routeMessage(message, shell::inLauncher(state_), serverHost_, window_->currentURL());
  switch (route.action) {
    case MessageAction::Ignore:
      return;
    case MessageAction::LauncherReady:
      return dispatch(shell::events::LauncherReady{});
    case MessageAction::Play:
      return dispatch(shell::events::Play{});
    case MessageAction::Lock:
      // Whether the window is active is read now and travels in the event, next to the on or off
      // of the request.
      return dispatch(shell::events::LockAsked{route.on, window_->isActive()});
    case MessageAction::FullScreen:
      return toggleFullScreen();
    case MessageAction::Retry:
      return dispatch(shell::events::Retry{});
    case MessageAction::Reconnect:
      return dispatch(shell::events::Reconnect{});
    case MessageAction::Update:
      return dispatch(shell::events::UpdatePressed{});
    case MessageAction::Recheck:
      return dispatch(shell::events::Recheck{});
    case MessageAction::Site:
      return openOutside(config::KavroSiteURL);
  }
}

void KavroApp::reloadPage() { dispatch(shell::events::Reload{}); }

void KavroApp::castleMenu() { dispatch(shell::events::Castle{}); }

void KavroApp::toggleFullScreen() {
  if (window_) window_->toggleFullScreen();
}

void KavroApp::windowClosing() {
  // The same event as on losing focus, sent before the desktop is asked to quit.
  dispatch(shell::events::Unlock{});
  desktop_.quit();
}

void KavroApp::windowDeactivated() { dispatch(shell::events::Unlock{}); }

// applicationDidFinishLaunching reads this value at the next start and, when it is true, toggles
// full screen after 0.8 seconds.
void KavroApp::fullScreenChanged(bool entered) { defaults_.setBoolean("KavroFullScreen", entered); }

}  // namespace shell
