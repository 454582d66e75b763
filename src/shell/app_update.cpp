// The updater's side of the application: starting an attempt, and where each outcome leaves the
// window (the launcher, the update-needed page, or a relaunch of the new bundle).
#include "config/settings.h"
#include "shell/app.h"
#include "updater/bundle/file_manager.h"
#include "updater/bundle/relaunch.h"
#include "updater/decisions.h"
#include "warden/warden.h"
#include "window/application.h"

void KavroApp::keepNewer(const JsonValue& shell) {
  if (&shell == &newer_) return;
  newer_.CopyFrom(shell, newer_.GetAllocator());
}

void KavroApp::downloadUpdate() {
  if (fetching_) return;
  bool needed = screen_ == Screen::UpdateNeeded;
  showLauncher(updater::kGetting);
  if (!newer_.IsNull()) return installUpdate(newer_, needed);
  SharedJson shell = warden_ ? warden_->shell() : nullptr;
  if (shell) return installUpdate(*shell, needed);
  installUpdate(JsonDocument(rapidjson::kObjectType), needed);
}

void KavroApp::installUpdate(const JsonValue& shell, bool needed) {
  if (fetching_) return;
  keepNewer(shell);
  fetching_ = true;
  update_ = std::make_unique<updater::UpdateJob>(*shared_, places_(), KavroUserAgent());
  updater::UpdateJob::Reports reports;
  reports.say = [this](const std::string& text, double progress) { launcherSay(text, progress, false); };
  reports.done = [this, needed](const updater::Outcome& outcome) { updateDone(outcome, needed); };
  update_->start(newer_, server_, std::move(reports));
}

void KavroApp::updateDone(const updater::Outcome& outcome, bool needed) {
  switch (outcome.kind) {
    case updater::Outcome::Kind::Failed:
      return updateFailed(outcome.message, needed);
    case updater::Outcome::Kind::Saved:
      return updateSaved(outcome.path, needed);
    case updater::Outcome::Kind::Installed:
      break;
  }
  event("update-installed");
  launcherSay(updater::installedText(updater::displayName(updater::latestOf(newer_))), 1, false);
  platform::bundle::relaunch(outcome.path);
  // The new instance waits for this one to end, so it is not taken for a second launch of it.
  lifetime_.after(0.4, [] { platform::Application::quit(); });
}

void KavroApp::updateFailed(const std::string& message, bool needed) {
  fetching_ = false;
  event("update-failed " + message);
  if (needed) return returnToUpdateNeeded(message);
  launcherSay(message + updater::kPlayNow, -1, true);
}

void KavroApp::updateSaved(const std::string& path, bool needed) {
  fetching_ = false;
  event("update-saved");
  platform::bundle::showInFileManager(path);
  if (needed) return returnToUpdateNeeded(updater::kSaved);
  launcherSay(std::string(updater::kSaved) + updater::kSavedOnLauncher, -1, true);
}

void KavroApp::returnToUpdateNeeded(const std::string& message) {
  screen_ = Screen::Game;  // off the launcher and not held, so the page is shown again
  wardenUpdateNeeded(newer_);
  say(message);
}
