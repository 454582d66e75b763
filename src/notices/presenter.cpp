/*
 * Turns notes and spoken messages into calls on the shell window. The notes are kept by kind, and
 * the banner is worked out again from the whole map after a change; a "data" note also drives the
 * overlay. Messages for a notice page are remembered so that pageLoaded can write them again.
 */
#include "notices/presenter.h"

#include <utility>

#include "config/platform_words.h"
#include "notices/banner_text.h"
#include "notices/launcher.h"

namespace notices {

namespace {

constexpr int64_t kOverlayBytes = 100'000'000;

}  // namespace

NoticePresenter::NoticePresenter(window::ShellWindow& window, std::function<DataBytes()> dataBytes,
                                 std::function<void(const std::string&)> logLine)
    : window_(window), dataBytes_(std::move(dataBytes)), logLine_(std::move(logLine)) {}

void NoticePresenter::note(const std::string& kind, const std::optional<std::string>& text) {
  if (kind == "data") showData(text);
  if (text) {
    notes_[kind] = *text;
  } else {
    notes_.erase(kind);
  }
  showBanner();
  if (text) logLine_("note " + kind + ": " + *text);
}

void NoticePresenter::offerUpdates(bool offer) {
  if (offer == offerUpdates_) return;
  offerUpdates_ = offer;
  showBanner();
}

void NoticePresenter::say(const std::string& text, bool held) {
  // Without a held page the text becomes a note, and message_ keeps what it had.
  if (!held) return note("update", text);
  message_ = text;
  window_.evaluate(noticeMessageScript(text));
}

void NoticePresenter::screenShown() { message_.clear(); }

void NoticePresenter::pageLoaded(bool held) {
  if (held && !message_.empty()) window_.evaluate(noticeMessageScript(message_));
}

void NoticePresenter::playNow() {
  // Only an overlay that is really up counts as dismissed, so a stray call does not suppress a
  // later one.
  if (window_.hasDataOverlay()) dataDismissed_ = true;
  window_.removeDataOverlay();
}

void NoticePresenter::showData(const std::optional<std::string>& text) {
  DataBytes bytes = dataBytes_ ? dataBytes_() : DataBytes{};
  // The end of a save clears the dismissal, so the next save may show an overlay again.
  if (!text) dataDismissed_ = false;
  // The size counts only for opening: a need of 99,999,999 opens nothing, 100,000,000 does. An
  // overlay already up keeps being updated below whatever the need.
  if (!window_.hasDataOverlay() && bytes.need >= kOverlayBytes && text && !dataDismissed_) {
    window_.showDataOverlay(
        "Saving Kavro\u2019s world on " + config::words::kThisComputer + "\u2026",
        config::words::kThisComputerCap + " loads Kavro faster once the world is saved. You can play meanwhile.");
  }
  if (!window_.hasDataOverlay()) return;
  if (!text) {
    window_.setDataTitle("Kavro\u2019s world is saved on " + config::words::kThisComputer + ".");
    window_.hideDataBar();
    lifetime_.after(3, [this] { window_.removeDataOverlay(); });
    return;
  }
  window_.setDataTitle(*text);
  // With a need of zero there is no total to measure against, so the bar is left alone.
  if (bytes.need > 0) window_.setDataProgress(static_cast<double>(bytes.done), static_cast<double>(bytes.need));
}

void NoticePresenter::showBanner() {
  BannerState banner = bannerFor(notes_);
  window_.setBanner(banner.text, banner.updateButton && offerUpdates_, banner.visible);
}

}  // namespace notices
