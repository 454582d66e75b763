// Popup windows for pages that open one, and the keys the shell takes.
#include <algorithm>
#include <utility>

#include "shell/app.h"
#include "shell/keys.h"
#include "shell/navigation.h"
#include "shell/policy.h"

namespace shell {

// The engine asks for the window after its question about the navigation was let through; the
// same decision answers it, so a window opens only for the player's gesture.
bool KavroApp::newWindow(const window::NewWindowRequest& request) {
  askedBy_ = request.view;
  return judge({request.view == nullptr || !isPopupView(request.view), shell::navigation::Hook::Action,
                window::NavigationTarget::NewWindow, request.url, request.userGesture, false, request.navigation});
}

bool KavroApp::isPopupView(const void* view) const {
  return std::any_of(popups_.begin(), popups_.end(), [&](const auto& popup) { return popup->view() == view; });
}

// The stop and update-needed pages close every popup, so nothing of the game runs behind them.
void KavroApp::closePopups() {
  std::vector<window::PopupWindow*> snapshot;
  for (const auto& popup : popups_) snapshot.push_back(popup.get());
  for (window::PopupWindow* popup : snapshot) popup->close();
}

void KavroApp::popupOpened(std::unique_ptr<window::PopupWindow> popup) {
  popupViews_.insert(popup->view());
  popups_.push_back(std::move(popup));
}

window::WindowSize KavroApp::popupSize(std::optional<int> width, std::optional<int> height) {
  return shell::popupSize(width, height);
}

// Dropped from the list at once; the window itself goes once its close has been dealt with.
void KavroApp::popupClosing(window::PopupWindow& popup) {
  auto found = std::find_if(popups_.begin(), popups_.end(), [&](const auto& open) { return open.get() == &popup; });
  if (found == popups_.end()) return;
  std::shared_ptr<window::PopupWindow> closing(std::move(*found));
  popups_.erase(found);
  lifetime_.post([closing] {});
}

void KavroApp::viewClosedByPage(const void* view) {
  std::vector<window::PopupWindow*> snapshot;
  for (const auto& popup : popups_) snapshot.push_back(popup.get());
  for (window::PopupWindow* popup : snapshot) {
    if (popup->view() == view) popup->close();
  }
}

void KavroApp::keyBeforePage(const window::KeyPress& key) {
  if (releasesPointer(key, state_.locked)) dispatch(shell::events::Unlock{});
}

std::optional<window::MenuCommand> KavroApp::keyLeftByPage(const window::KeyPress& key) {
  return menuCommandFor(key, state_.locked);
}

}  // namespace shell
