// Popup windows for pages that open one, and the keys the shell takes.
#include <algorithm>
#include <utility>

#include "shell/app.h"
#include "shell/keys.h"
#include "shell/policy.h"

bool KavroApp::newWindow(const platform::NewWindowRequest& request) {
  NewWindowDecision decision = decideNewWindow(request, serverHost_);
  followUp(std::nullopt, decision.openOutside);
  return decision.popup;
}

void KavroApp::popupOpened(std::unique_ptr<platform::PopupWindow> popup) { popups_.push_back(std::move(popup)); }

platform::WindowSize KavroApp::popupSize(std::optional<int> width, std::optional<int> height) {
  return ::popupSize(width, height);
}

// Dropped from the list at once; the window itself goes once its close has been dealt with.
void KavroApp::popupWillClose(platform::PopupWindow& popup) {
  auto found = std::find_if(popups_.begin(), popups_.end(), [&](const auto& open) { return open.get() == &popup; });
  if (found == popups_.end()) return;
  std::shared_ptr<platform::PopupWindow> closing(std::move(*found));
  popups_.erase(found);
  lifetime_.post([closing] {});
}

void KavroApp::webViewDidClose(const void* view) {
  std::vector<platform::PopupWindow*> snapshot;
  for (const auto& popup : popups_) snapshot.push_back(popup.get());
  for (platform::PopupWindow* popup : snapshot) {
    if (popup->view() == view) popup->close();
  }
}

void KavroApp::keyBeforePage(const platform::KeyPress& key) {
  if (releasesPointer(key, state_.locked)) dispatch(shell::events::Unlock{});
}

std::optional<platform::MenuCommand> KavroApp::keyLeftByPage(const platform::KeyPress& key) {
  return menuCommandFor(key, state_.locked);
}
