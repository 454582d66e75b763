#pragma once
// Putting a new bundle in the place of the running one, keeping the old one beside it until the new
// one has started, and settling at start whatever an earlier run's swap left behind.
//
// Beside target (say /x/Kavro.app) an attempt keeps, all in /x: a journal ".Kavro.app.swap"
// (written first, so everything else the attempt makes is known by name), the new bundle staged
// as ".Kavro.app.new-<uuid>" and the old one as ".Kavro.app.old-<uuid>". Where the file system can
// exchange two folders in one step (renameat2 RENAME_EXCHANGE) target swaps with the staged bundle;
// elsewhere the old bundle is first kept whole as hard links, then target is turned into the new
// bundle entry by entry, its program last. Either way the name target always holds a bundle whose
// program is whole, and a start after a crash at any step finds it and makes it whole again,
// also while the old one is being put back. The journal, the word and the attempt's folders are
// used only when they are the player's own and no one else may write them; anything else is
// refused and the log says why.
#include <functional>
#include <optional>
#include <string>

namespace updater::bundle {

// The steps of a swap, in order, for tests that stop one as a crash would.
enum class SwapStep {
  Journal,     // the journal names the attempt's folders
  Stage,       // the new bundle is moved (or copied) beside target and flushed
  KeepOld,     // without an exchange: the old bundle is kept as hard links beside target
  Swapping,    // the journal says the swap is under way
  Exchange,    // one exchange of target and the staged bundle
  Rename,      // the staged name, holding the old bundle after the exchange, renamed to say so
  Mirror,      // without an exchange: target turned into the new bundle
  MirrorLast,  // its program, the last file to change
  // Putting the old bundle back (rollBackSwap, or a start that finds the journal saying "back"):
  Back,            // the journal says the old bundle comes back
  ExchangeBack,    // one exchange of target and the folder holding the old bundle
  MirrorBack,      // without an exchange: target turned into the old bundle again
  MirrorBackLast,  // its program
  // The end of an attempt (confirmSwap, rollBackSwap, a start that settles one):
  Clear,        // the word and the attempt's folders go
  ClearJournal  // the journal goes, last
};

struct SwapSteps {
  bool exchange = true;  // false: as on a file system that cannot exchange (replaceBundle only)
  // Tests: when it answers true for a step, the swap stops right before it, leaving everything as
  // a crash there would (the journal still names this process, which the test then forgets).
  std::function<bool(SwapStep)> crashBefore = {};
};

// Puts the bundle folder newBundle in the place of the existing folder target, and keeps the old
// one beside it until confirmSwap or rollBackSwap. On false target is as it was and nothing is left
// beside it (a copied newBundle stays where it was; a moved one is gone).
bool replaceBundle(const std::string& newBundle, const std::string& target, const SwapSteps& steps = {});

// The new bundle has started: the old one, the word and the journal go.
bool confirmSwap(const std::string& target, const SwapSteps& steps = {});

// The new bundle did not start: the old one is put back at target, the new one, the word and the
// journal go. False when the old one could not be put back (target then holds the new one, whole,
// and the journal stays, so the next start tries again).
bool rollBackSwap(const std::string& target, const SwapSteps& steps = {});

// Whether a swap of target is waiting for its new bundle's word (its journal is there).
bool swapPending(const std::string& target);

// Who a journal belongs to: a process id and its start time (field 22 of /proc/<pid>/stat), so a
// reused id is not taken for the process that wrote it.
struct SwapOwner {
  long pid = 0;
  unsigned long long started = 0;
};
// The owner of target's journal, when there is a journal.
std::optional<SwapOwner> swapOwner(const std::string& target);
// Whether that process still runs.
bool ownerAlive(const SwapOwner& owner);

// At start: when a swap of an earlier run was cut short (its owner no longer runs), makes target
// whole as the bundle whose program it holds now (finishing the change of entries, or undoing it)
// and removes everything the attempt left beside target: staged and kept bundles, journal, word.
// A swap whose owner still runs is left to it. Answers whether anything was left behind.
bool recoverSwap(const std::string& target, const std::function<bool(const SwapOwner&)>& alive = ownerAlive);

// The file through which the new program, started by the owner of a pending swap, says it started:
// "<its process id> <the attempt's number>". The number is chosen at random for each attempt and
// kept in the journal, so a word left by an earlier attempt, or written by another process, never
// counts.
std::string startedWordPath(const std::string& target);
// The number of the pending swap of target; none without a journal of the player's own.
std::optional<unsigned long long> swapAttempt(const std::string& target);
// Writes the word for target's pending swap as this process, for the attempt numbered attempt.
bool sayStarted(const std::string& target, unsigned long long attempt);
// Whether the word beside target is the one the process pid writes for the pending swap.
bool startedWordFrom(const std::string& target, long pid);

}  // namespace updater::bundle
