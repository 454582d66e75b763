#include "updater/bundle/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include <glib.h>

#include "platform/files.h"
#include "platform/log.h"
#include "updater/bundle/mirror.h"
#include "updater/bundle/tree.h"
#include "util/whole_number.h"

namespace updater::bundle {
namespace {

constexpr const char* kProgram = "Contents/MacOS/Kavro";

std::string baseName(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  std::string name(base);
  g_free(base);
  return name;
}

// ".<name><suffix>" next to target.
std::string besideTarget(const std::string& target, const std::string& suffix) {
  return platform::joinPath(platform::directoryOf(target), "." + baseName(target) + suffix);
}

std::string journalPath(const std::string& target) { return besideTarget(target, ".swap"); }

// What the journal holds, one "key value" a line.
struct Journal {
  SwapOwner owner;
  bool exchange = true;
  std::string phase;  // "prepared", "swapping", "back"
  std::string staged;
  std::string kept;
  unsigned long long oldProgram = 0;  // the old program's inode: hard links keep it
  unsigned long long attempt = 0;     // chosen at random; the new program's word names it
};

using Crash = std::function<bool(SwapStep)>;
bool never(SwapStep) { return false; }

std::optional<unsigned long long> startTimeOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Fields from the state (3rd) on; the start time is the 22nd.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && field == "Z") return std::nullopt;
    if (i == 22) return util::KavroWholeNumber<unsigned long long>(field);
  }
  return std::nullopt;
}

// A file beside target that the attempt reads: used only when it is a plain file of the player's
// own that no one else may write.
std::optional<std::string> readOwnFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  auto why =
      S_ISREG(info.st_mode) ? platform::whyNotOwn(path) : std::optional<std::string>(path + " is not a plain file");
  if (why) {
    platform::logEvent("update: refused " + *why);
    return std::nullopt;
  }
  return platform::readFile(path);
}

// The attempt's folder at path, when it is the player's own throughout; else the log says why.
bool ownTree(const std::string& path) {
  auto why = platform::whyTreeNotOwn(path);
  if (why) platform::logEvent("update: refused " + *why);
  return !why;
}

bool writeJournal(const std::string& target, const Journal& journal) {
  std::ostringstream text;
  text << "pid " << journal.owner.pid << "\nstarted " << journal.owner.started << "\nexchange "
       << (journal.exchange ? 1 : 0) << "\nphase " << journal.phase << "\nstaged " << journal.staged << "\nkept "
       << journal.kept << "\nold-program " << journal.oldProgram << "\nattempt " << journal.attempt << "\n";
  return platform::writeAtomically(journalPath(target), text.str()) && ::chmod(journalPath(target).c_str(), 0600) == 0;
}

std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto space = line.find(' ');
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

std::optional<Journal> readJournal(const std::string& target) {
  auto text = readOwnFile(journalPath(target));
  if (!text) return std::nullopt;
  auto values = keyValues(*text);
  auto value = [&](const char* key) { return values.contains(key) ? values[key] : std::string(); };
  auto pid = util::KavroWholeNumber<long>(value("pid"));
  auto started = util::KavroWholeNumber<unsigned long long>(value("started"));
  auto oldProgram = util::KavroWholeNumber<unsigned long long>(value("old-program"));
  auto attempt = util::KavroWholeNumber<unsigned long long>(value("attempt"));
  std::string phase = value("phase");
  // A journal cut short is one the attempt never acted on.
  if (!pid || !started || !oldProgram || !attempt) return std::nullopt;
  if (phase != "prepared" && phase != "swapping" && phase != "back") return std::nullopt;
  Journal journal{{*pid, *started}, value("exchange") == "1", phase, value("staged"), value("kept"), *oldProgram,
                  *attempt};
  // The names are the attempt's own, beside target, and nothing else.
  auto ours = [&](const std::string& name, const char* kind) {
    return name.starts_with("." + baseName(target) + kind) && name.find('/') == std::string::npos;
  };
  if (!ours(journal.staged, ".new-") || !ours(journal.kept, ".old-")) return std::nullopt;
  return journal;
}

std::string at(const std::string& target, const std::string& name) {
  return platform::joinPath(platform::directoryOf(target), name);
}

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Everything an attempt may leave beside target, by name: the word and its folders, then the
// journal, so that a crash on the way leaves a journal that still names what is left. Only what
// is the player's own goes (removeTree leaves another user's entries).
bool removeLeftovers(const std::string& target, const Crash& crash = never) {
  std::string prefix = "." + baseName(target) + ".";
  if (crash(SwapStep::Clear)) return false;
  platform::removeTree(startedWordPath(target));
  for (const auto& name : platform::childNames(platform::directoryOf(target)).value_or(std::vector<std::string>{})) {
    std::string rest = name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
    if (rest.starts_with("new-") || rest.starts_with("old-")) platform::removeTree(at(target, name));
  }
  platform::syncDirectory(platform::directoryOf(target));
  if (crash(SwapStep::ClearJournal)) return false;
  platform::removeTree(journalPath(target));
  platform::syncDirectory(platform::directoryOf(target));
  return true;
}

// Makes target the bundle the journal kept, whichever way the swap went; the journal says "back"
// first, so that a start after a crash on the way goes on putting it back.
bool putOldBack(const std::string& target, Journal journal, const Crash& crash = never) {
  if (journal.phase != "back") {
    journal.phase = "back";
    if (crash(SwapStep::Back) || !writeJournal(target, journal)) return false;
  }
  bool oldThere = inodeOf(platform::joinPath(target, kProgram)) == journal.oldProgram;
  if (!journal.exchange) {
    std::string kept = at(target, journal.kept);
    // Kept gone: the mirror back had finished and the end of the attempt had begun.
    if (inodeOf(kept) == 0) return oldThere;
    if (!ownTree(kept) || crash(SwapStep::MirrorBack)) return false;
    return mirrorTree(kept, target, kProgram, !crash(SwapStep::MirrorBackLast));
  }
  if (oldThere) return true;
  // After the exchange the old bundle is under the staged name until it is renamed to the kept one.
  for (const auto& name : {journal.kept, journal.staged}) {
    std::string other = at(target, name);
    if (inodeOf(platform::joinPath(other, kProgram)) != journal.oldProgram) continue;
    if (!ownTree(other) || crash(SwapStep::ExchangeBack)) return false;
    bool back = exchange(other, target);
    platform::syncDirectory(platform::directoryOf(target));
    return back;
  }
  return false;
}

// A start after a crash: target made whole as what the journal's phase and the program target
// holds say. Cut off before the swap, target was never touched; while swapping, the program
// decides (the new one is finished as the new bundle, the old one made whole as the old bundle);
// on the way back, the old bundle comes back.
void settle(const std::string& target, const Journal& journal) {
  if (journal.phase == "prepared") return;
  if (journal.phase == "back") {
    putOldBack(target, journal);
    return;
  }
  if (journal.exchange) return;  // one exchange: target holds one whole bundle or the other
  bool newProgram = inodeOf(platform::joinPath(target, kProgram)) != journal.oldProgram;
  if (!newProgram) {
    putOldBack(target, journal);
    return;
  }
  std::string staged = at(target, journal.staged);
  if (inodeOf(staged) != 0 && ownTree(staged)) mirrorTree(staged, target, kProgram);
}

SwapOwner me() {
  long pid = static_cast<long>(::getpid());
  return {pid, startTimeOf(pid).value_or(0)};
}

bool steps(const std::string& newBundle, const std::string& target, const SwapSteps& swap, Journal& journal) {
  auto crash = [&](SwapStep step) { return swap.crashBefore && swap.crashBefore(step); };
  std::string staged = at(target, journal.staged);
  std::string kept = at(target, journal.kept);
  if (crash(SwapStep::Journal) || !writeJournal(target, journal) ||
      !platform::syncDirectory(platform::directoryOf(target)))
    return false;
  if (crash(SwapStep::Stage)) return false;
  if (::rename(newBundle.c_str(), staged.c_str()) == 0) {
    if (!syncTree(staged)) return false;
  } else if (errno != EXDEV || !copyTree(newBundle, staged)) {
    return false;
  }
  if (!journal.exchange) {
    // Hard links: the old bundle kept whole at no cost in room, and its program keeps its inode.
    if (crash(SwapStep::KeepOld) || !mirrorTree(target, kept, kProgram)) return false;
  }
  journal.phase = "swapping";
  if (crash(SwapStep::Swapping) || !writeJournal(target, journal)) return false;
  if (journal.exchange) {
    if (crash(SwapStep::Exchange) || !exchange(staged, target)) return false;
    if (crash(SwapStep::Rename) || ::rename(staged.c_str(), kept.c_str()) != 0) return false;
    return platform::syncDirectory(platform::directoryOf(target));
  }
  if (crash(SwapStep::Mirror)) return false;
  return mirrorTree(staged, target, kProgram, !crash(SwapStep::MirrorLast));
}

// The file system can exchange two folders in one step: tried on two empty folders beside target.
bool canExchange(const std::string& target) {
  gchar* uuid = g_uuid_string_random();
  std::string a = besideTarget(target, std::string(".new-probe-") + uuid);
  std::string b = besideTarget(target, std::string(".old-probe-") + uuid);
  g_free(uuid);
  bool can = ::mkdir(a.c_str(), 0700) == 0 && ::mkdir(b.c_str(), 0700) == 0 && exchange(a, b);
  ::rmdir(a.c_str());
  ::rmdir(b.c_str());
  return can;
}

unsigned long long randomAttempt() {
  std::random_device source;
  std::uniform_int_distribution<unsigned long long> any(1, std::numeric_limits<unsigned long long>::max());
  return any(source);
}

}  // namespace

bool replaceBundle(const std::string& newBundle, const std::string& target, const SwapSteps& swap) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (::lstat(newBundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The new bundle lies beside target until the word comes: no one else may write into it.
  if (!ownTree(newBundle)) return false;
  // One attempt at a time: a journal that a running process owns is left to it.
  if (auto owner = swapOwner(target); owner && ownerAlive(*owner)) return false;
  recoverSwap(target);
  // A word or folder that recovery left (another user's) would stand in the attempt's way.
  if (::lstat(startedWordPath(target).c_str(), &info) == 0 || ::lstat(journalPath(target).c_str(), &info) == 0) {
    platform::logEvent("update: refused " + target +
                       ": what an earlier attempt left beside it is not the player's own");
    return false;
  }
  gchar* uuid = g_uuid_string_random();
  Journal journal;
  journal.owner = me();
  journal.exchange = swap.exchange && canExchange(target);
  journal.phase = "prepared";
  journal.staged = "." + baseName(target) + ".new-" + uuid;
  journal.kept = "." + baseName(target) + ".old-" + uuid;
  journal.oldProgram = inodeOf(platform::joinPath(target, kProgram));
  journal.attempt = randomAttempt();
  g_free(uuid);
  if (steps(newBundle, target, swap, journal)) return true;
  if (swap.crashBefore) return false;  // a test's crash: everything stays as it is
  if (journal.phase != "prepared") putOldBack(target, journal);
  removeLeftovers(target);
  return false;
}

bool confirmSwap(const std::string& target, const SwapSteps& steps) {
  if (!readJournal(target)) return false;
  auto crash = [&](SwapStep step) { return steps.crashBefore && steps.crashBefore(step); };
  return removeLeftovers(target, crash);
}

bool rollBackSwap(const std::string& target, const SwapSteps& steps) {
  auto journal = readJournal(target);
  if (!journal) return false;
  auto crash = [&](SwapStep step) { return steps.crashBefore && steps.crashBefore(step); };
  return putOldBack(target, *journal, crash) && removeLeftovers(target, crash);
}

bool swapPending(const std::string& target) { return readJournal(target).has_value(); }

std::optional<SwapOwner> swapOwner(const std::string& target) {
  auto journal = readJournal(target);
  if (!journal) return std::nullopt;
  return journal->owner;
}

bool ownerAlive(const SwapOwner& owner) {
  if (owner.pid <= 0) return false;
  auto started = startTimeOf(owner.pid);
  return started && *started == owner.started;
}

bool recoverSwap(const std::string& target, const std::function<bool(const SwapOwner&)>& alive) {
  auto journal = readJournal(target);
  if (journal && alive && alive(journal->owner)) return false;
  bool leftBehind = journal.has_value();
  std::string prefix = "." + baseName(target) + ".";
  for (const auto& name : platform::childNames(platform::directoryOf(target)).value_or(std::vector<std::string>{})) {
    if (name.starts_with(prefix + "new-") || name.starts_with(prefix + "old-") || name == prefix + "swap" ||
        name == prefix + "swap.started") {
      leftBehind = true;
    }
  }
  if (journal) settle(target, *journal);
  if (leftBehind) removeLeftovers(target);
  return leftBehind;
}

std::string startedWordPath(const std::string& target) { return besideTarget(target, ".swap.started"); }

std::optional<unsigned long long> swapAttempt(const std::string& target) {
  auto journal = readJournal(target);
  if (!journal) return std::nullopt;
  return journal->attempt;
}

bool sayStarted(const std::string& target, unsigned long long attempt) {
  std::string word = std::to_string(::getpid()) + " " + std::to_string(attempt) + "\n";
  return platform::writeAtomically(startedWordPath(target), word) &&
         ::chmod(startedWordPath(target).c_str(), 0600) == 0;
}

bool startedWordFrom(const std::string& target, long pid) {
  auto attempt = swapAttempt(target);
  auto word = readOwnFile(startedWordPath(target));
  if (!attempt || !word || word->empty() || word->back() != '\n') return false;
  std::string_view text(*word);
  text.remove_suffix(1);
  auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  auto said = util::KavroWholeNumber<long>(text.substr(0, space));
  auto number = util::KavroWholeNumber<unsigned long long>(text.substr(space + 1));
  return said == pid && number == attempt;
}

}  // namespace updater::bundle
