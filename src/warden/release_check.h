#pragma once
// The release check: fetches the server's sealed release, refuses a bad seal or a rollback, keeps
// the accepted release and the rollback floor, tells the UI about updates and a wrong clock, and
// hands the release's data section to the data sync. Checks again every 600 seconds once the
// first has ended. Main loop only; the answer is classified on the session's worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults.h"
#include "platform/lifetime.h"
#include "util/json.h"
#include "warden/data_sync.h"
#include "warden/net.h"
#include "warden/release_verdict.h"
#include "warden/ui.h"

namespace warden {

class ReleaseCheck {
 public:
  using Completion = std::function<void(ReleaseStatus status)>;

  // releaseKey: the 32-byte public key the release must be sealed with (empty when none).
  ReleaseCheck(WardenNet& net, DataSync& sync, std::string releaseKey, KavroUI& ui, platform::Defaults& defaults);
  ReleaseCheck(const ReleaseCheck&) = delete;
  ReleaseCheck& operator=(const ReleaseCheck&) = delete;

  // Starts a check, or joins the one under way. The completion gets the check's status once, on
  // the main loop, after the UI calls and after the data sync was asked to follow the release.
  // A check not answered within 30 seconds ends "unreachable" and its request is closed.
  void check(Completion completion = nullptr);
  // A check asked for because the world's codex changed: at most one every 120 seconds.
  void checkForNewCodex();
  // The accepted release's digest for exactly this page path, or none.
  std::optional<std::string> sealedHashFor(const std::string& pagePath) const;

  // The release document accepted last: none at start and after a bad check.
  util::SharedJson release() const { return release_; }
  // Its "shell" section; kept through bad and unreachable checks.
  util::SharedJson shell() const { return shell_; }
  // The defaults key of this release key's rollback floor.
  const std::string& vKey() const { return vKey_; }
  bool checking() const { return checking_; }
  // The proxy ("host:port") that kept the last check from the server; empty when none did.
  const std::string& failedProxy() const { return failedProxy_; }

 private:
  // Ends check `number` with its verdict, unless that check has already ended.
  void applyVerdict(uint64_t number, const ReleaseVerdict& verdict, double t0, double t1);
  void accept(const ReleaseVerdict& verdict, double t0, double t1);
  void applyVersionGates();
  void applyClock(double serverTime, double t0, double t1);

  WardenNet& net_;
  DataSync& sync_;
  const std::string releaseKey_;
  const std::string vKey_;
  platform::Defaults& defaults_;
  KavroUI& ui_;

  util::SharedJson release_;
  util::SharedJson shell_;
  std::string failedProxy_;
  std::vector<Completion> waiters_;
  bool checking_ = false;
  uint64_t checkNumber_ = 0;                   // of the check under way, or the last one
  http::FetchId fetch_ = 0;                    // its request
  std::optional<platform::TimerId> deadline_;  // its deadline, while it runs
  std::optional<platform::TimerId> timer_;     // the periodic re-check, once the first check has ended
  std::optional<double> lastCodexAsk_;         // monotonic clock; none until the first ask

  platform::Lifetime lifetime_;  // last: goes first, before the state its work touches
};

}  // namespace warden
