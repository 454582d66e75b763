#include "updater/update_flow.h"

#include <utility>

#include "updater/bundle/file_manager.h"
#include "updater/bundle/relaunch.h"
#include "updater/decisions.h"

namespace updater {

UpdateFlow::UpdateFlow(platform::HttpSession& session, std::string userAgent, std::function<Places()> places)
    : session_(session), userAgent_(std::move(userAgent)), places_(std::move(places)) {}

void UpdateFlow::start(const JsonValue& shell, const std::string& server, Reports reports) {
  reports_ = std::move(reports);
  name_ = displayName(latestOf(shell));
  job_ = std::make_unique<UpdateJob>(session_, places_(), userAgent_);
  UpdateJob::Reports jobReports;
  jobReports.say = [this](const std::string& text, double progress) { reports_.progress(text, progress); };
  jobReports.done = [this](const Outcome& outcome) { lifetime_.post([this, outcome] { finish(outcome); }); };
  job_->start(shell, server, std::move(jobReports));
}

// Runs after the job's last report, so the job can go here.
void UpdateFlow::finish(const Outcome& outcome) {
  job_.reset();
  switch (outcome.kind) {
    case Outcome::Kind::Failed:
      return reports_.ended(Ended::Failed, outcome.message);
    case Outcome::Kind::Saved:
      platform::bundle::showInFileManager(outcome.path);
      return reports_.ended(Ended::Saved, outcome.path);
    case Outcome::Kind::Installed:
      platform::bundle::relaunch(outcome.path);
      return reports_.ended(Ended::Installed, installedText(name_));
  }
}

}  // namespace updater
