#include "platform/files.h"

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

bool removeTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  // A folder unpacked without write or search permission for its owner could not be emptied.
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  auto names = childNames(path);
  if (!names) return false;
  bool emptied = true;
  for (const auto& name : *names) emptied = removeTree(joinPath(path, name)) && emptied;
  return emptied && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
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
