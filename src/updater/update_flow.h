#pragma once
// The shell's update attempts, one at a time: starts the job for the newer Kavro, passes its
// launcher texts on, and finishes each outcome on the desktop (opens the new Kavro, or shows the
// saved download) before reporting it. Runs on the main thread.
#include <functional>
#include <memory>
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
  // places: where an attempt looks on the system; tests give folders of their own.
  UpdateFlow(platform::HttpSession& session, std::string userAgent, std::function<Places()> places = systemPlaces);
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  // Starts an attempt for the release's shell section on the configured server.
  void start(const JsonValue& shell, const std::string& server, Reports reports);

 private:
  void finish(const Outcome& outcome);

  platform::HttpSession& session_;
  std::string userAgent_;
  std::function<Places()> places_;
  std::string name_;  // the new Kavro's display name
  Reports reports_;
  std::unique_ptr<UpdateJob> job_;
  platform::Lifetime lifetime_;  // declared last, so it ends first
};

}  // namespace updater
