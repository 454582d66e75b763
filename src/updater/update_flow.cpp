#include "updater/update_flow.h"

#include <signal.h>

#include <utility>

#include "updater/bundle/file_manager.h"
#include "updater/bundle/relaunch.h"
#include "updater/bundle/replace.h"
#include "updater/decisions.h"

namespace updater {

namespace {

constexpr double kLookEvery = 0.1;

}  // namespace

UpdateFlow::UpdateFlow(http::HttpSession& session, std::string userAgent, std::function<Places()> places,
                       double wordWait)
    : session_(session), userAgent_(std::move(userAgent)), places_(std::move(places)), wordWait_(wordWait) {}

// A swap still waiting when the flow goes is settled by the next start of the bundle.
UpdateFlow::~UpdateFlow() {
  if (wordTimer_) lifetime_.cancel(*wordTimer_);
}

void UpdateFlow::start(const util::JsonValue& shell, const std::string& server, Reports reports) {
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
      updater::bundle::showInFileManager(outcome.path);
      return reports_.ended(Ended::Saved, outcome.message);
    case Outcome::Kind::Installed:
      return open(outcome.path);
  }
}

void UpdateFlow::open(const std::string& target) {
  target_ = target;
  reports_.progress(installedText(name_), 1);
  auto life = lifetime_.ref();
  updater::bundle::releaseApplicationName();
  child_ = updater::bundle::relaunch(target, [this, life] {
    life.post([this] {
      child_.reset();
      lookForWord();  // its last chance: it may have said so just before it ended
    });
  });
  if (!child_) {
    updater::bundle::rollBackSwap(target_);
    updater::bundle::reclaimApplicationName();
    return reports_.ended(Ended::Failed, notOpenedText(name_));
  }
  started_ = *child_;
  waitedFor_ = 0;
  wordTimer_ = lifetime_.every(kLookEvery, [this] {
    waitedFor_ += kLookEvery;
    lookForWord();
  });
}

void UpdateFlow::lookForWord() {
  if (!wordTimer_) return;
  if (updater::bundle::startedWordFrom(target_, started_)) {
    lifetime_.cancel(*wordTimer_);
    wordTimer_.reset();
    updater::bundle::confirmSwap(target_);
    return reports_.ended(Ended::Installed, installedText(name_));
  }
  if (child_ && waitedFor_ < wordWait_) return;
  notStarted(notStartedText(name_));
}

// The new Kavro ended without a word, or said nothing in time: it goes, the old one comes back.
void UpdateFlow::notStarted(const std::string& message) {
  lifetime_.cancel(*wordTimer_);
  wordTimer_.reset();
  if (child_) ::kill(*child_, SIGKILL);
  updater::bundle::rollBackSwap(target_);
  updater::bundle::reclaimApplicationName();
  reports_.ended(Ended::Failed, message);
}

}  // namespace updater
