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

class ReleaseCheck {
 public:
  using Completion = std::function<void(ReleaseStatus status)>;

  // releaseKey: the 32-byte public key the release must be sealed with (empty when none).
  ReleaseCheck(WardenNet& net, DataSync& sync, std::string releaseKey, KavroUI& ui, platform::Defaults& defaults);
  ReleaseCheck(const ReleaseCheck&) = delete;
  ReleaseCheck& operator=(const ReleaseCheck&) = delete;

  // Starts a check, or joins the one under way. The completion gets the check's status once, on
  // the main loop, after the UI calls and after the data sync was asked to follow the release.
  void check(Completion completion = nullptr);
  // A check asked for because the world's codex changed: at most one every 120 seconds.
  void checkForNewCodex();
  // The accepted release's digest for exactly this page path, or none.
  std::optional<std::string> sealedHashFor(const std::string& pagePath) const;

  // The release document accepted last: none at start and after a bad check.
  SharedJson release() const { return release_; }
  // Its "shell" section; kept through bad and unreachable checks.
  SharedJson shell() const { return shell_; }
  // The defaults key of this release key's rollback floor.
  const std::string& vKey() const { return vKey_; }
  bool checking() const { return checking_; }

 private:
  void applyVerdict(const ReleaseVerdict& verdict, double t0, double t1);
  void accept(const ReleaseVerdict& verdict, double t0, double t1);
  void applyVersionGates();
  void applyClock(double serverTime, double t0, double t1);

  WardenNet& net_;
  DataSync& sync_;
  const std::string releaseKey_;
  const std::string vKey_;
  platform::Defaults& defaults_;
  KavroUI& ui_;

  SharedJson release_;
  SharedJson shell_;
  std::vector<Completion> waiters_;
  bool checking_ = false;
  std::optional<platform::TimerId> timer_;  // the periodic re-check, once the first check has ended
  std::optional<double> lastCodexAsk_;      // monotonic clock; none until the first ask

  platform::Lifetime lifetime_;  // last: goes first, before the state its work touches
};
