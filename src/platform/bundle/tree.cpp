/*
 * Copies, flushes and removes whole folder trees, and makes fresh work folders. Copying and
 * removing dispatch on what lstat reports and recurse through folders, so a link is handled as a
 * link and its target is never walked. Copying and flushing stop at the first failure and leave
 * what was done so far in place, while removal goes on to the remaining entries and reports
 * failure at the end.
 */
#include "platform/bundle/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform::bundle {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBuffer = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up the descriptor before closing it, so the destructor does not close the same number
  // again. copyFile needs the result, since some write errors show up only here.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// The names in a folder; none when it cannot be read.
std::optional<std::vector<std::string>> children(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // An error halfway through also discards the names already read, so a caller never takes a
  // partial list for the whole folder.
  if (ec) return std::nullopt;
  return names;
}

bool flush(const std::string& path, int extraFlags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failure; retrying it could loop forever.
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool copyBytes(int from, int to) {
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) return false;
  }
}

bool copyFile(const std::string& from, const std::string& to, const struct stat& info) {
  Fd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.get() < 0) return false;
  // O_EXCL makes the copy fail if the name is taken, so an existing file is never overwritten.
  // Until the contents are in, only the owner has access.
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (target.get() < 0) return false;
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  // The order matters: writing would change the modification time, so the times are set after the
  // bytes, and fsync comes after mode and times so that it covers them too. The mask drops the
  // file type: 0100755 becomes 0755.
  return copyBytes(source.get(), target.get()) && ::fchmod(target.get(), info.st_mode & 07777) == 0 &&
         ::futimens(target.get(), times) == 0 && ::fsync(target.get()) == 0 && target.close();
}

bool copyLink(const std::string& from, const std::string& to) {
  gchar* target = g_file_read_link(from.c_str(), nullptr);
  if (!target) return false;
  // The link's text is copied unchanged, so a relative link resolves from its new place.
  bool ok = ::symlink(target, to.c_str()) == 0;
  g_free(target);
  return ok;
}

bool copyEntry(const std::string& from, const std::string& to);

// The folder is made writable by us while it fills, and gets its own mode and time at the end.
bool copyFolder(const std::string& from, const std::string& to, const struct stat& info) {
  if (::mkdir(to.c_str(), 0700) != 0) return false;
  auto names = children(from);
  if (!names) return false;
  for (const auto& name : *names) {
    if (!copyEntry(joinPath(from, name), joinPath(to, name))) return false;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  // Mode and times wait until the folder is full: adding entries changes its modification time,
  // and a mode such as 0555 would keep an ordinary owner from adding them.
  return ::chmod(to.c_str(), info.st_mode & 07777) == 0 && ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0 &&
         flush(to, O_DIRECTORY);
}

bool copyEntry(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return copyFolder(from, to, info);
  if (S_ISREG(info.st_mode)) return copyFile(from, to, info);
  if (S_ISLNK(info.st_mode)) return copyLink(from, to);
  // Sockets, pipes and devices are not copied; meeting one fails the whole copy.
  return false;
}

bool removeEntry(const std::string& path) {
  struct stat info {};
  // An entry that is already gone counts as removed.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  // A folder unpacked without write or search permission for its owner could not be emptied.
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  auto names = children(path);
  if (!names) return false;
  bool emptied = true;
  // removeEntry stands before the && so that it still runs for the remaining names after one has
  // failed.
  for (const auto& name : *names) emptied = removeEntry(joinPath(path, name)) && emptied;
  return emptied && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
}

}  // namespace

std::optional<std::string> newWorkDirectory() {
  gchar* uuid = g_uuid_string_random();
  std::string path = joinPath(temporaryFolder(), std::string("kavro-update-") + uuid);
  g_free(uuid);
  // mkdir fails on an existing name, so a returned folder is always newly made and open only to
  // its owner. The caller has to remove it.
  if (::mkdir(path.c_str(), 0700) != 0) return std::nullopt;
  return path;
}

bool removeTree(const std::string& path) { return removeEntry(path); }

bool copyTree(const std::string& from, const std::string& to) { return copyEntry(from, to); }

bool syncTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode)) return flush(path, 0);
  if (!S_ISDIR(info.st_mode)) return true;  // a link is flushed with its folder
  auto names = children(path);
  if (!names) return false;
  // Contents are flushed before the folder that lists them.
  for (const auto& name : *names) {
    if (!syncTree(joinPath(path, name))) return false;
  }
  return flush(path, O_DIRECTORY);
}

}  // namespace platform::bundle
