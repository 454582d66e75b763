/*
 * Walks the source tree and makes the destination match it entry by entry, in a way that a later
 * run can take up again. mirrorTree sets the order: mirrorFolder and placeEntry call each other
 * over everything but the last file, then that file goes in, then folder modes are applied, then
 * the tree is flushed. Files and links are built under a temporary name in their own folder and
 * renamed into place. A failed placement stops the run and leaves what was already placed.
 */
#include "updater/bundle/mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <glib.h>

#include "platform/fd.h"
#include "platform/files.h"
#include "updater/bundle/tree.h"

namespace updater::bundle {
namespace {

// The name an entry is made under before its rename; removed by the next run when left behind.
constexpr const char* kTemporaryPrefix = ".kavro-mirror-";

// In the same folder as to, so the later rename stays within one file system: /a/Kavro gives
// /a/.kavro-mirror-Kavro.
std::string temporaryBeside(const std::string& to) {
  gchar* base = g_path_get_basename(to.c_str());
  std::string path = platform::joinPath(platform::directoryOf(to), std::string(kTemporaryPrefix) + base);
  g_free(base);
  return path;
}

bool copyFileTo(const std::string& from, const std::string& to, const struct stat& info) {
  platform::Fd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.get() < 0) return false;
  // O_EXCL refuses a name already taken, and 0600 keeps other users out until the bytes are
  // complete and the source's mode is set.
  platform::Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) return false;
  return platform::copyBytes(source.get(), target.get()) && ::fchmod(target.get(), info.st_mode & 07777) == 0 &&
         ::fsync(target.get()) == 0 && target.close();
}

// The entry made under a temporary name, then renamed over whatever holds its name.
bool placeByRename(const std::string& from, const std::string& to, const struct stat& info) {
  std::string temporary = temporaryBeside(to);
  // link, symlink and O_EXCL all fail on a name that exists, so a leftover from an interrupted run
  // has to go first.
  platform::removeTree(temporary);
  bool made = false;
  if (S_ISLNK(info.st_mode)) {
    gchar* target = g_file_read_link(from.c_str(), nullptr);
    made = target && ::symlink(target, temporary.c_str()) == 0;
    g_free(target);
  } else {
    made = ::link(from.c_str(), temporary.c_str()) == 0 || copyFileTo(from, temporary, info);
  }
  if (!made) return false;
  struct stat there {};
  // A folder in the way cannot be renamed over: it goes first.
  if (::lstat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && !platform::removeTree(to)) return false;
  return ::rename(temporary.c_str(), to.c_str()) == 0;
}

bool placeEntry(const std::string& from, const std::string& to, const std::string& skip);

bool mirrorFolder(const std::string& from, const std::string& to, const std::string& skip) {
  struct stat there {};
  // lstat does not follow links, so a link standing where a folder belongs is replaced, not
  // written through.
  if (::lstat(to.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) {
    if (!platform::removeTree(to) || ::mkdir(to.c_str(), 0700) != 0) return false;
  } else if ((there.st_mode & S_IRWXU) != S_IRWXU && ::chmod(to.c_str(), S_IRWXU) != 0) {
    return false;
  }
  auto names = platform::childNames(from);
  auto present = platform::childNames(to);
  if (!names || !present) return false;
  // The skipped last file is in this set too, so its old version under to survives the removal
  // below.
  std::set<std::string> wanted(names->begin(), names->end());
  for (const auto& name : *names) {
    if (!placeEntry(platform::joinPath(from, name), platform::joinPath(to, name), skip)) return false;
  }
  for (const auto& name : *present) {
    if (!wanted.contains(name) && !platform::removeTree(platform::joinPath(to, name))) return false;
  }
  return true;
}

bool placeEntry(const std::string& from, const std::string& to, const std::string& skip) {
  if (from == skip) return true;
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return mirrorFolder(from, to, skip);
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
  struct stat there {};
  // Already the same file (a run before this one put it there).
  if (::lstat(to.c_str(), &there) == 0 && S_ISREG(info.st_mode) && there.st_ino == info.st_ino &&
      there.st_dev == info.st_dev) {
    // Going on would leave the temporary behind: rename does nothing when both names are hard
    // links to one inode.
    return true;
  }
  return placeByRename(from, to, info);
}

// Folders get their modes once nothing more is written into them.
bool applyFolderModes(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return true;
  auto names = platform::childNames(from);
  if (!names) return false;
  // Children come first: a folder mode without owner search, such as 0600, would bar the way to
  // the folders inside it.
  for (const auto& name : *names) {
    if (!applyFolderModes(platform::joinPath(from, name), platform::joinPath(to, name))) return false;
  }
  return ::chmod(to.c_str(), info.st_mode & 07777) == 0;
}

// Write permission on every folder from to's top down to the last file's folder.
void openWayTo(const std::string& into, const std::string& lastFile) {
  std::string folder = into;
  ::chmod(folder.c_str(), S_IRWXU);
  std::string rest = lastFile;
  // For Contents/MacOS/Kavro this opens Contents, then Contents/MacOS, and stops with rest at
  // Kavro, which has no slash.
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    folder = platform::joinPath(folder, rest.substr(0, slash));
    rest = rest.substr(slash + 1);
    ::chmod(folder.c_str(), S_IRWXU);
  }
}

}  // namespace

bool mirrorTree(const std::string& from, const std::string& into, const std::string& lastFile, bool withLast) {
  std::string last = platform::joinPath(from, lastFile);
  if (!mirrorFolder(from, into, last) || !withLast) return false;
  openWayTo(into, lastFile);
  if (!placeEntry(last, platform::joinPath(into, lastFile), "")) return false;
  return applyFolderModes(from, into) && syncTree(into);
}

// The device is not part of the answer, so inodes compare only within one file system. Any lstat
// failure gives 0.
unsigned long long inodeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned long long>(info.st_ino);
}

}  // namespace updater::bundle
