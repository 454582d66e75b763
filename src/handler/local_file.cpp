#include "handler/local_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace handler {

namespace {

// O_NONBLOCK: opening a FIFO put where a file should be must not wait for a writer either.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Set once the kernel has said it cannot open from its caches alone (before Linux 5.12).
std::atomic<bool> gNoCachedOpen{false};

}  // namespace

std::optional<LocalFile> LocalFile::openCached(const std::string& path) {
  if (gNoCachedOpen.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_CACHED;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0) {
    if (errno == ENOSYS || errno == EINVAL || errno == E2BIG) gNoCachedOpen.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return LocalFile(fd, static_cast<uint64_t>(info.st_size));
}

LocalFile LocalFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), kOpenFlags);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) return LocalFile(fd, static_cast<uint64_t>(std::max<off_t>(0, info.st_size)));
  if (fd >= 0) ::close(fd);
  // The head still says how long the file should be; its body then ends early.
  return LocalFile(-1, static_cast<uint64_t>(std::max<int64_t>(0, platform::fileSize(path).value_or(0))));
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

std::optional<window::Piece> LocalFile::readCached(uint64_t offset, size_t length) const {
  if (fd_ < 0) return std::nullopt;
  window::Piece piece = window::Piece::allocate(length);
  iovec into{piece.data(), length};
  ssize_t n;
  do n = ::preadv2(fd_, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  while (n < 0 && errno == EINTR);
  // A miss has started the kernel's read-ahead, so the read that may wait finds the disk busy
  // already. Short: part of it is not cached, or the file is shorter than its size said.
  if (n != static_cast<ssize_t>(length)) return std::nullopt;
  return piece;
}

window::Piece LocalFile::read(uint64_t offset, size_t length) const {
  if (fd_ < 0 || length == 0) return {};
  window::Piece piece = window::Piece::allocate(length);
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, piece.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  piece.shrink(got);
  return piece;
}

}  // namespace handler
