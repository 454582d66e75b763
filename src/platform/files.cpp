#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <glib.h>

#include "platform/fd.h"
#include "platform/log.h"

namespace platform {

std::optional<std::vector<std::string>> childNames(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  return names;
}

namespace {

bool copyThenRemove(const std::string& from, const std::string& to) {
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return false;
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (target.get() < 0) return false;
  if (!copyBytes(source.get(), target.get()) || ::fsync(target.get()) != 0 || !target.close()) {
    ::unlink(to.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool writeAtomically(const std::string& path, std::string_view bytes) {
  // A crash may leave the temporary behind; like an unfinished download it ends in ".part".
  std::string temporary = path + ".XXXXXX.part";
  Fd fd(::mkstemps(temporary.data(), 5));
  if (fd.get() < 0) return false;
  bool ok = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 && fd.close() &&
            ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncDirectory(directoryOf(path));
  return true;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<int64_t> fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

std::atomic<void (*)(const std::string&)> gRemovePause{nullptr};

// The names in the folder open at fd; none when it cannot be read.
std::optional<std::vector<std::string>> namesAt(int fd) {
  int copy = ::dup(fd);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  bool read = errno == 0;
  ::closedir(dir);
  if (!read) return std::nullopt;
  return names;
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder at name, opened for reading and writing its entries only when it is still the one
// looked at (not a link or another entry swapped in since). A folder of ours its owner cannot
// search, read or write is opened up through its descriptor, never by path. -1 when it cannot be.
int openLookedFolder(int dirFd, const std::string& name, const struct stat& looked) {
  Fd handle(::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (handle.get() < 0 || ::fstat(handle.get(), &now) != 0 || !sameEntry(now, looked)) return -1;
  std::string byHandle = "/proc/self/fd/" + std::to_string(handle.get());
  if ((now.st_mode & S_IRWXU) != S_IRWXU && ::chmod(byHandle.c_str(), (now.st_mode & 07777) | S_IRWXU) != 0) {
    return -1;
  }
  return ::open(byHandle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool removeEntryAt(int dirFd, const std::string& name, const std::string& path, int looks = 2) {
  struct stat info {};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (info.st_uid != ::geteuid()) {
    logEvent("left " + path + ": it is another user's");
    return false;
  }
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
  if (auto pause = gRemovePause.load()) pause(path);
  Fd folder(openLookedFolder(dirFd, name, info));
  // Changed since the look: looked at again, as what it is now.
  if (folder.get() < 0) return looks > 1 && removeEntryAt(dirFd, name, path, looks - 1);
  auto names = namesAt(folder.get());
  if (!names) return false;
  bool emptied = true;
  for (const auto& child : *names) emptied = removeEntryAt(folder.get(), child, joinPath(path, child)) && emptied;
  // A link swapped in for the folder meanwhile is no folder: the call fails and follows nothing.
  return emptied && (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool removeTree(const std::string& given) {
  std::string path = withoutTrailingSlashes(given);
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  if (name == "/" || name == "." || name == "..") return false;
  Fd parent(::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return errno == ENOENT;
  return removeEntryAt(parent.get(), name, path);
}

void useRemoveTreePause(void (*pause)(const std::string& path)) { gRemovePause = pause; }

namespace {

std::optional<std::string> whyNotOwnEntry(const struct stat& info, const std::string& path) {
  if (info.st_uid != ::geteuid()) return path + " belongs to user " + std::to_string(info.st_uid);
  if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " may be written by other users";
  }
  return std::nullopt;
}

std::optional<std::string> whyTreeNotOwnAt(int dirFd, const std::string& name, const std::string& path) {
  struct stat info {};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return path + " cannot be examined";
  if (auto why = whyNotOwnEntry(info, path)) return why;
  if (!S_ISDIR(info.st_mode)) return std::nullopt;
  Fd folder(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (folder.get() < 0 || ::fstat(folder.get(), &now) != 0 || !sameEntry(now, info)) {
    return path + " cannot be examined";
  }
  auto names = namesAt(folder.get());
  if (!names) return path + " cannot be read";
  for (const auto& child : *names) {
    if (auto why = whyTreeNotOwnAt(folder.get(), child, joinPath(path, child))) return why;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> whyNotOwn(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return path + " is not there";
  return whyNotOwnEntry(info, path);
}

std::optional<std::string> whyTreeNotOwn(const std::string& given) {
  std::string path = withoutTrailingSlashes(given);
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  Fd parent(::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return path + " is not there";
  return whyTreeNotOwnAt(parent.get(), name, path);
}

bool createDirectories(const std::string& path) { return g_mkdir_with_parents(path.c_str(), 0755) == 0; }

namespace {

// Moves run on workers while a test may swap the calls on the main thread.
std::atomic<decltype(MoveCalls::renameat2)> gRenameAt2{nullptr};
std::atomic<decltype(MoveCalls::link)> gLink{nullptr};

int callRenameAt2(const std::string& from, const std::string& to, unsigned int flags) {
  auto call = gRenameAt2.load();
  return (call ? call : ::renameat2)(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

int callLink(const std::string& from, const std::string& to) {
  auto call = gLink.load();
  return (call ? call : ::link)(from.c_str(), to.c_str());
}

}  // namespace

void useMoveCalls(MoveCalls calls) {
  gRenameAt2 = calls.renameat2;
  gLink = calls.link;
}

// renameat2's flags are refused by NFS, eCryptfs and some FUSE file systems (EINVAL), the call
// itself by older kernels and some sandboxes (ENOSYS).
bool flagsRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
// File systems without hard links.
bool linksRefused(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

bool moveFile(const std::string& from, const std::string& to, MoveTarget target) {
  if (callRenameAt2(from, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) return copyThenRemove(from, to);
  if (!flagsRefused(errno)) return false;
  // Only the caller writes that name, and it has just cleared it: there is nothing to keep.
  if (target == MoveTarget::OwnedByCaller) return ::rename(from.c_str(), to.c_str()) == 0;
  // A hard link is made only where no file has the name, so the move still never replaces one.
  if (callLink(from, to) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EXDEV) return copyThenRemove(from, to);
  // Without links, a copy created exclusively keeps that promise too, at the cost of the copy.
  if (linksRefused(errno)) return copyThenRemove(from, to);
  return false;
}

bool renameReplacing(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool syncFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool syncDirectory(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

std::string directoryOf(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string result(dir);
  g_free(dir);
  return result;
}

std::string joinPath(const std::string& dir, std::string_view relative) {
  std::string result = dir;
  if (result.empty() || result.back() != '/') result.push_back('/');
  result.append(relative);
  return result;
}

}  // namespace platform
