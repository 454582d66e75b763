/*
 * Makes private work folders, and copies or flushes whole trees by recursion. copyTree enters at
 * copyEntry, which picks a copier by the entry's own type; copyFolder calls back into copyEntry
 * for each child. Both walks handle a folder's children before flushing the folder itself. The
 * first failure ends a walk and is passed up as false, with nothing undone on the way.
 */
#include "updater/bundle/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <glib.h>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/log.h"

namespace updater::bundle {
namespace {

// With O_NOFOLLOW a link as the last part of path makes the open fail, so its target is never
// flushed in its place.
bool flush(const std::string& path, int extraFlags) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool copyFile(const std::string& from, const std::string& to, const struct stat& info) {
  platform::Fd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.get() < 0) return false;
  // O_EXCL makes an existing name a failure instead of overwriting it, and 0600 keeps other users
  // out until the final mode is set.
  platform::Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) return false;
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  // The order matters: writing would change the modification time and may clear set-user-ID bits,
  // so mode and times follow the bytes, and fsync follows them all. A failing close counts as a
  // failed copy.
  return platform::copyBytes(source.get(), target.get()) && ::fchmod(target.get(), info.st_mode & 07777) == 0 &&
         ::futimens(target.get(), times) == 0 && ::fsync(target.get()) == 0 && target.close();
}

bool copyLink(const std::string& from, const std::string& to) {
  gchar* target = g_file_read_link(from.c_str(), nullptr);
  if (!target) return false;
  // The link's text is copied as it stands, so a relative link resolves from its new place, and a
  // dangling one is copied too.
  bool ok = ::symlink(target, to.c_str()) == 0;
  g_free(target);
  return ok;
}

bool copyEntry(const std::string& from, const std::string& to);

// The folder is made writable by us while it fills, and gets its own mode and time at the end.
bool copyFolder(const std::string& from, const std::string& to, const struct stat& info) {
  if (::mkdir(to.c_str(), 0700) != 0) return false;
  auto names = platform::childNames(from);
  if (!names) return false;
  for (const auto& name : *names) {
    if (!copyEntry(platform::joinPath(from, name), platform::joinPath(to, name))) return false;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  // Adding children changes a folder's modification time, so its times are set only after the
  // loop. A mode such as 0555 would also have stopped the children from being made, had it been
  // set earlier.
  return ::chmod(to.c_str(), info.st_mode & 07777) == 0 && ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0 &&
         flush(to, O_DIRECTORY);
}

bool copyEntry(const std::string& from, const std::string& to) {
  struct stat info {};
  // lstat sees a link as a link, so the walk never leaves the tree or loops through one.
  if (::lstat(from.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return copyFolder(from, to, info);
  if (S_ISREG(info.st_mode)) return copyFile(from, to, info);
  if (S_ISLNK(info.st_mode)) return copyLink(from, to);
  return false;
}

}  // namespace

std::string workFolderRoot() { return platform::kavroFolder(platform::UserFolder::Cache, "work"); }

std::optional<std::string> newWorkDirectory(const std::string& root) {
  platform::createDirectories(platform::directoryOf(root));
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // The checks, the mode change and mkdirat all act on this one descriptor, so they concern the
  // same folder even if the name root comes to mean another meanwhile.
  platform::Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) {
    platform::logEvent("update: refused " + root + ": not a folder");
    return std::nullopt;
  }
  // An existing root with mode 0755 passes and is narrowed to 0700 below; one with 0775 is refused
  // for its group write bit.
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    platform::logEvent("update: refused " + root + ": it is not the player's own, or others may write it");
    return std::nullopt;
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return std::nullopt;
  gchar* uuid = g_uuid_string_random();
  std::string name = std::string("kavro-update-") + uuid;
  g_free(uuid);
  if (::mkdirat(folder.get(), name.c_str(), 0700) != 0) return std::nullopt;
  return platform::joinPath(root, name);
}

bool copyTree(const std::string& from, const std::string& to) { return copyEntry(from, to); }

bool syncTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return flush(path, 0);
  if (!S_ISDIR(info.st_mode)) return true;  // a link is flushed with its folder
  auto names = platform::childNames(path);
  if (!names) return false;
  for (const auto& name : *names) {
    if (!syncTree(platform::joinPath(path, name))) return false;
  }
  return flush(path, O_DIRECTORY);
}

}  // namespace updater::bundle
