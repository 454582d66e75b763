#pragma once
// The shell's update attempts, one at a time: starts the job for the newer Kavro, passes its
// launcher texts on, and finishes each outcome on the desktop (opens the new Kavro, or shows the
// saved download) before reporting it. An installed Kavro counts only once its window is up and it
// has said so, with its process id and the attempt's number; until then the old bundle waits beside
// it, and it is put back when the new one does not start. Runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/session.h"
#include "platform/lifetime.h"
#include "updater/update_job.h"
#include "util/json.h"

namespace updater {

class UpdateFlow {
 public:
  enum class Ended { Failed, Saved, Installed };
  struct Reports {
    std::function<void(const std::string& text, double progress)> progress;
    // Failed: the failure message; Installed: the launcher's text while the new Kavro opens.
    std::function<void(Ended how, const std::string& text)> ended;
  };
  // How long the new Kavro has to say that it started: a second's wait before it runs, then a cold
  // start from a slow disk.
  static constexpr double kWordWait = 20;

  // places: where an attempt looks on the system; tests give folders of their own, and a shorter wait.
  UpdateFlow(http::HttpSession& session, std::string userAgent, std::function<Places()> places = systemPlaces,
             double wordWait = kWordWait);
  ~UpdateFlow();
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  // Starts an attempt for the release's shell section on the configured server.
  void start(const util::JsonValue& shell, const std::string& server, Reports reports);

 private:
  void finish(const Outcome& outcome);
  void open(const std::string& target);
  void lookForWord();
  void notStarted(const std::string& message);

  http::HttpSession& session_;
  std::string userAgent_;
  std::function<Places()> places_;
  std::string name_;  // the new Kavro's display name
  Reports reports_;
  std::unique_ptr<UpdateJob> job_;
  double wordWait_;
  std::string target_;        // the bundle whose new program is starting
  std::optional<int> child_;  // its process, until it ends
  int started_ = 0;           // its process id, which its word names
  double waitedFor_ = 0;      // seconds spent waiting for its word
  std::optional<platform::TimerId> wordTimer_;
  platform::Lifetime lifetime_;  // declared last, so it ends first
};

}  // namespace updater
