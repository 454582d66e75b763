#pragma once
// The warden's notices as the player sees them: the banner's notes, the data overlay, and the
// message line of the stop and update-needed pages. Runs on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/lifetime.h"
#include "window/shell_window.h"

namespace notices {

class NoticePresenter {
 public:
  struct DataBytes {
    int64_t need = 0;  // bytes the data sync set out to fetch
    int64_t done = 0;
  };
  // dataBytes reads the data sync's progress; logLine writes a line of the shell's log.
  NoticePresenter(window::ShellWindow& window, std::function<DataBytes()> dataBytes,
                  std::function<void(const std::string&)> logLine);

  // kind: "update", "data" or "clock"; no text removes the note.
  void note(const std::string& kind, const std::optional<std::string>& text);
  // While the stop page holds the window, the banner offers no Update.
  void offerUpdates(bool offer);
  // held: a notice page holds the window, and the text goes to its message line; otherwise it
  // becomes the banner's "update" note.
  void say(const std::string& text, bool held);
  // A built-in screen replaced the page: its message line starts empty.
  void screenShown();
  // A page finished loading: a message said while a notice page was still loading went to the
  // page before it, so it is written again.
  void pageLoaded(bool held);
  // The overlay's "Play now": the overlay goes and is not built again until the save ends.
  void playNow();

 private:
  void showData(const std::optional<std::string>& text);
  void showBanner();

  window::ShellWindow& window_;
  std::function<DataBytes()> dataBytes_;
  std::function<void(const std::string&)> logLine_;
  std::map<std::string, std::string> notes_;
  bool offerUpdates_ = true;
  bool dataDismissed_ = false;
  std::string message_;          // the notice page's message line
  platform::Lifetime lifetime_;  // declared last, so it ends first
};

}  // namespace notices
