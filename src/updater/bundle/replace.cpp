#include "updater/bundle/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include <glib.h>

#include "platform/files.h"
#include "updater/bundle/mirror.h"
#include "updater/bundle/tree.h"

namespace platform::bundle {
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
  return joinPath(directoryOf(target), "." + baseName(target) + suffix);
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
};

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
    if (i == 22) return std::stoull(field);
  }
  return std::nullopt;
}

bool writeJournal(const std::string& target, const Journal& journal) {
  std::ostringstream text;
  text << "pid " << journal.owner.pid << "\nstarted " << journal.owner.started << "\nexchange "
       << (journal.exchange ? 1 : 0) << "\nphase " << journal.phase << "\nstaged " << journal.staged << "\nkept "
       << journal.kept << "\nold-program " << journal.oldProgram << "\n";
  return writeAtomically(journalPath(target), text.str());
}

std::optional<Journal> readJournal(const std::string& target) {
  auto text = readFile(journalPath(target));
  if (!text) return std::nullopt;
  std::map<std::string, std::string> values;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto space = line.find(' ');
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  Journal journal;
  try {
    journal.owner.pid = std::stol(values.at("pid"));
    journal.owner.started = std::stoull(values.at("started"));
    journal.exchange = values.at("exchange") == "1";
    journal.phase = values.at("phase");
    journal.staged = values.at("staged");
    journal.kept = values.at("kept");
    journal.oldProgram = std::stoull(values.at("old-program"));
  } catch (...) {
    return std::nullopt;  // a journal cut short is one the attempt never acted on
  }
  // The names are the attempt's own, beside target, and nothing else.
  auto ours = [&](const std::string& name) {
    return name.starts_with("." + baseName(target) + ".") && name.find('/') == std::string::npos;
  };
  if (!ours(journal.staged) || !ours(journal.kept)) return std::nullopt;
  return journal;
}

std::string at(const std::string& target, const std::string& name) { return joinPath(directoryOf(target), name); }

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Everything an attempt may leave beside target, by name: its folders, journal and word.
void removeLeftovers(const std::string& target) {
  std::string prefix = "." + baseName(target) + ".";
  auto names = childNames(directoryOf(target));
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix)) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.starts_with("new-") || rest.starts_with("old-") || rest == "swap" || rest == "swap.started") {
      removeTree(at(target, name));
    }
  }
  syncDirectory(directoryOf(target));
}

// Makes target the bundle the journal kept, whichever way the swap went.
bool putOldBack(const std::string& target, Journal journal) {
  journal.phase = "back";
  if (!writeJournal(target, journal)) return false;
  if (!journal.exchange) {
    std::string kept = at(target, journal.kept);
    return inodeOf(kept) != 0 && mirrorTree(kept, target, kProgram);
  }
  if (inodeOf(joinPath(target, kProgram)) == journal.oldProgram) return true;
  // After the exchange the old bundle is under the staged name until it is renamed to the kept one.
  for (const auto& name : {journal.kept, journal.staged}) {
    std::string other = at(target, name);
    if (inodeOf(joinPath(other, kProgram)) == journal.oldProgram) {
      bool back = exchange(other, target);
      syncDirectory(directoryOf(target));
      return back;
    }
  }
  return false;
}

SwapOwner me() {
  long pid = static_cast<long>(::getpid());
  return {pid, startTimeOf(pid).value_or(0)};
}

bool steps(const std::string& newBundle, const std::string& target, const SwapSteps& swap, Journal& journal) {
  auto crash = [&](SwapStep step) { return swap.crashBefore && swap.crashBefore(step); };
  std::string staged = at(target, journal.staged);
  std::string kept = at(target, journal.kept);
  if (crash(SwapStep::Journal) || !writeJournal(target, journal) || !syncDirectory(directoryOf(target))) return false;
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
    return syncDirectory(directoryOf(target));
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

}  // namespace

bool replaceBundle(const std::string& newBundle, const std::string& target, const SwapSteps& swap) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (::lstat(newBundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // One attempt at a time: a journal that a running process owns is left to it.
  if (auto owner = swapOwner(target); owner && ownerAlive(*owner)) return false;
  recoverSwap(target);
  gchar* uuid = g_uuid_string_random();
  Journal journal;
  journal.owner = me();
  journal.exchange = swap.exchange && canExchange(target);
  journal.phase = "prepared";
  journal.staged = "." + baseName(target) + ".new-" + uuid;
  journal.kept = "." + baseName(target) + ".old-" + uuid;
  journal.oldProgram = inodeOf(joinPath(target, kProgram));
  g_free(uuid);
  if (steps(newBundle, target, swap, journal)) return true;
  if (swap.crashBefore) return false;  // a test's crash: everything stays as it is
  if (journal.phase != "prepared") putOldBack(target, journal);
  removeLeftovers(target);
  return false;
}

bool confirmSwap(const std::string& target) {
  if (!readJournal(target)) return false;
  removeLeftovers(target);
  return true;
}

bool rollBackSwap(const std::string& target) {
  auto journal = readJournal(target);
  if (!journal) return false;
  bool back = putOldBack(target, *journal);
  if (back) removeLeftovers(target);
  return back;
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
  auto names = childNames(directoryOf(target));
  std::string prefix = "." + baseName(target) + ".";
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (name.starts_with(prefix + "new-") || name.starts_with(prefix + "old-") || name == prefix + "swap") {
      leftBehind = true;
    }
  }
  if (journal && journal->phase != "prepared") {
    // The program target holds now decides: the old one (or one cut off before the swap) is made
    // whole as the old bundle again; the new one is finished as the new bundle.
    bool newProgram = inodeOf(joinPath(target, kProgram)) != journal->oldProgram;
    if (!journal->exchange) {
      std::string staged = at(target, journal->staged);
      if (newProgram && journal->phase == "swapping" && inodeOf(staged) != 0) {
        mirrorTree(staged, target, kProgram);
      } else {
        putOldBack(target, *journal);
      }
    }
  }
  if (leftBehind) removeLeftovers(target);
  return leftBehind;
}

std::string startedWordPath(const std::string& target) { return besideTarget(target, ".swap.started"); }

}  // namespace platform::bundle
