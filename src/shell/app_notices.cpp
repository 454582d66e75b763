// The warden's notices (stop and update-needed pages, banner notes, data overlay), the launcher,
// and the updater's entry points.
#include "config/platform_words.h"
#include "config/settings.h"
#include "notices/banner_text.h"
#include "notices/launcher.h"
#include "notices/notice_page.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "warden/warden.h"

namespace {

constexpr int64_t kOverlayBytes = 100'000'000;

}  // namespace

void KavroApp::wardenStop(const std::string& reason) {
  event("stop " + reason);
  screen_ = Screen::Stopped;
  screen(stopPage(reason.empty() ? std::nullopt : std::optional<std::string>(reason)));
}

void KavroApp::wardenUpdateNeeded(const JsonValue& shell) {
  if (screen_ == Screen::Launcher) {
    installUpdate(shell, true);
    return;
  }
  if (screen_ == Screen::UpdateNeeded || fetching_) return;
  event("update-needed");
  screen_ = Screen::UpdateNeeded;
  keepNewer(shell);
  screen(updateNeededPage(shell));
}

void KavroApp::wardenUpdateAvailable(const JsonValue& shell) {
  keepNewer(shell);
  event("update-available");
  if (screen_ == Screen::Launcher) {
    installUpdate(shell, false);
    return;
  }
  wardenNote("update", updateReadyNote(shell));
}

void KavroApp::wardenNote(const std::string& kind, const std::optional<std::string>& text) {
  if (kind == "data" && window_) {
    int64_t need = warden_ ? warden_->dataNeedBytes() : 0;
    int64_t done = warden_ ? warden_->dataDoneBytes() : 0;
    if (!text) dataDismissed_ = false;
    if (!window_->hasDataOverlay() && need >= kOverlayBytes && text && !dataDismissed_) {
      window_->showDataOverlay(
          "Saving Kavro\u2019s world on " + words::kThisComputer + "\u2026",
          words::kThisComputerCap + " loads Kavro faster once the world is saved. You can play meanwhile.");
    }
    if (window_->hasDataOverlay()) {
      if (!text) {
        window_->setDataTitle("Kavro\u2019s world is saved on " + words::kThisComputer + ".");
        window_->hideDataBar();
        lifetime_.after(3, [this] { removeDataOverlay(); });
      } else {
        window_->setDataTitle(*text);
        if (need > 0) window_->setDataProgress(static_cast<double>(done), static_cast<double>(need));
      }
    }
  }
  if (text) {
    notes_[kind] = *text;
  } else {
    notes_.erase(kind);
  }
  if (window_) {
    BannerState banner = bannerFor(notes_);
    window_->setBanner(banner.text, banner.updateButton, banner.visible);
  }
  if (text) event("note " + kind + ": " + *text);
}

void KavroApp::say(const std::string& text) {
  if (!held()) {
    wardenNote("update", text);
    return;
  }
  noticeMessage_ = text;
  if (window_) window_->evaluate(noticeMessageScript(text));
}

void KavroApp::playNowFromData() {
  if (window_ && window_->hasDataOverlay()) dataDismissed_ = true;
  removeDataOverlay();
}

void KavroApp::removeDataOverlay() {
  if (window_) window_->removeDataOverlay();
}

void KavroApp::showLauncher(const std::string& text) {
  lock(false);
  launchText_ = text;
  launchProgress_ = -1.0;
  launchReady_ = false;
  screen_ = Screen::Launcher;
  window_->loadHTML(std::string(resources::launcherHtml), KavroAppURL("/launcher"));
}

void KavroApp::launcherSay(const std::optional<std::string>& text, double progress, bool ready) {
  launchText_ = text.value_or("");
  launchProgress_ = progress;
  launchReady_ = ready;
  event(launcherEventLine(text, ready));
  if (screen_ != Screen::Launcher || !window_) return;
  window_->evaluate(launcherStatusScript(text, progress, ready));
}
