/*
 * Runs one release check at a time and applies its verdict on the main loop. Each check has a
 * number and can end in two ways, by the classified answer or by the deadline; both go through
 * applyVerdict(), which lets the first one through and ignores the other. An accepted release is
 * stored and its number kept as the floor before the UI and the data sync hear of it. Callers
 * waiting on the check are answered at the end.
 */
#include "warden/release_check.h"

#include "config/settings.h"
#include "platform/clock.h"
#include "util/seal.h"
#include "util/version.h"

namespace warden {

namespace {

constexpr double kCheckDeadline = 30;  // seconds from the request to "unreachable", whatever arrives

}  // namespace

ReleaseCheck::ReleaseCheck(WardenNet& net, DataSync& sync, std::string releaseKey, KavroUI& ui,
                           platform::Defaults& defaults)
    : net_(net),
      sync_(sync),
      releaseKey_(std::move(releaseKey)),
      vKey_("KavroReleaseV." + util::KavroSHA256Hex(releaseKey_).substr(0, 8)),
      defaults_(defaults),
      ui_(ui) {}

void ReleaseCheck::check(Completion completion) {
  if (completion) waiters_.push_back(std::move(completion));
  if (checking_) return;
  checking_ = true;
  // Lets applyVerdict() tell this check's answer from a late one of an earlier check.
  uint64_t number = ++checkNumber_;
  // The wall clock, not the monotonic one: the server's clock is compared with this computer's.
  double t0 = platform::clockNow();
  fetch_ = net_.fetch(
      "/api/release", 8, kReleaseMaxBytes,
      [this, life = lifetime_.ref(), number, t0, key = releaseKey_, vKey = vKey_, &defaults = defaults_](
          std::string body, std::optional<http::HttpResponse> response, std::optional<http::HttpError> error) {
        double t1 = platform::clockNow();
        bool answered = response && !error && response->status == 200;
        auto verdict = classifyRelease(answered, body, key, defaults.integer(vKey));
        if (error && error->failure == http::HttpFailure::Proxy) verdict.failedProxy = error->proxy;
        life.post([this, number, verdict = std::move(verdict), t0, t1] { applyVerdict(number, verdict, t0, t1); });
      });
  // The 8 seconds of the request are of silence: a server sending a byte every 7 seconds would
  // hold the check, and every waiter, for as long as it likes.
  deadline_ = lifetime_.after(kCheckDeadline, [this, number] {
    // This timer has already fired, so its id is dropped before applyVerdict() would try to cancel
    // it.
    deadline_.reset();
    net_.cancel(fetch_);
    // A default verdict has the status Unreachable, so the stored release and shell stay in use.
    applyVerdict(number, ReleaseVerdict{}, 0, 0);
  });
}

// The interval counts from the last ask let through, whatever its check found: after an ask at 0,
// one at 119 is dropped and one at 120 goes ahead. Periodic checks do not move it.
void ReleaseCheck::checkForNewCodex() {
  double now = platform::monotonicNow();
  if (lastCodexAsk_ && now - *lastCodexAsk_ < 120) return;
  lastCodexAsk_ = now;
  check();
}

void ReleaseCheck::applyVerdict(uint64_t number, const ReleaseVerdict& verdict, double t0, double t1) {
  // A check that ended at its deadline is not ended again by an answer already on its way.
  if (!checking_ || number != checkNumber_) return;
  // Cleared before the completions run, so one that calls check() starts a new check instead of
  // joining the ended one.
  checking_ = false;
  // Replaced by every check that ends, so an answer without a proxy failure empties it.
  failedProxy_ = verdict.failedProxy;
  if (deadline_) lifetime_.cancel(*deadline_);
  deadline_.reset();
  if (verdict.status == ReleaseStatus::Ok) {
    accept(verdict, t0, t1);
  } else if (verdict.status == ReleaseStatus::Bad) {
    release_ = nullptr;
    ui_.wardenStop(verdict.reason.value_or("seal"));
  }
  // Started when the first check ends, whatever its status, so an unreachable server is asked
  // again without a caller.
  if (!timer_) timer_ = lifetime_.every(600, [this] { check(); });
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& completion : waiting) completion(verdict.status);
}

// Expects an Ok verdict, whose document is set. The shell is cleared first, so a release without
// that section does not keep the previous one's.
void ReleaseCheck::accept(const ReleaseVerdict& verdict, double t0, double t1) {
  release_ = verdict.document;
  shell_ = nullptr;
  if (const util::JsonValue* shell = util::JsonObject(*release_, "shell")) {
    // Copied into a document of its own because shell_ outlives release_ after a bad check.
    auto copy = std::make_shared<util::JsonDocument>();
    copy->CopyFrom(*shell, copy->GetAllocator());
    shell_ = std::move(copy);
  }
  int64_t v = util::JsonInt64(*release_, "v").value_or(0);
  // Written only when higher, so accepting the same release again leaves the stored floor
  // untouched.
  if (defaults_.integer(vKey_) < v) defaults_.setInteger(vKey_, v);
  applyVersionGates();
  applyClock(verdict.serverTime, t0, t1);
  sync_.follow(util::JsonMember(*release_, "data"));
}

void ReleaseCheck::applyVersionGates() {
  if (!shell_) return;
  auto min = util::JsonString(*shell_, "min");
  // Below the minimum, the required update is reported and the optional one is not.
  if (min && util::KavroVersionCompare(config::KavroAppVersion, *min) < 0) {
    ui_.wardenUpdateNeeded(*shell_);
    return;
  }
  auto latest = shellLatest(*shell_);
  if (latest && util::KavroVersionCompare(config::KavroAppVersion, *latest) < 0) {
    ui_.wardenUpdateAvailable(*shell_);
  }
}

void ReleaseCheck::applyClock(double serverTime, double t0, double t1) {
  if (!(serverTime > 0)) return;
  // Called even when the clock is right: clockNoteFor() then gives none, which removes an earlier
  // note.
  ui_.wardenNote("clock", clockNoteFor(serverTime, t0, t1));
}

std::optional<std::string> ReleaseCheck::sealedHashFor(const std::string& pagePath) const {
  if (!release_) return std::nullopt;
  const util::JsonValue* pages = util::JsonObject(*release_, "pages");
  if (!pages) return std::nullopt;
  auto digest = util::JsonString(*pages, pagePath);
  if (!digest) return std::nullopt;
  return std::string(*digest);
}

}  // namespace warden
