#include "http/temp_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

namespace http {
namespace {

// Written bytes are handed to the disk in steps of this size while the body still arrives, so the
// flush before a file is placed finds little left to write.
constexpr int64_t kWriteBehind = 8 << 20;

}  // namespace

std::unique_ptr<TempFile> TempFile::create(const std::string& folder, std::string* error) {
  std::string path = folder + "/kavro-download-XXXXXX";
  int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + g_strerror(errno);
    return nullptr;
  }
  return std::make_unique<TempFile>(fd, std::move(path));
}

std::unique_ptr<TempFile> TempFile::continueAt(const std::string& path, bool keepPrefix, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + g_strerror(errno);
    return nullptr;
  }
  auto file = std::make_unique<TempFile>(fd, path);
  if (!keepPrefix) {
    if (!file->restart()) return nullptr;
    return file;
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file->keepOnDisk();
      if (error) *error = path + ": " + g_strerror(errno);
      return nullptr;
    }
    if (got == 0) break;
    file->hash_.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  file->handedToDisk_ = file->hash_.bytes();
  return file;
}

TempFile::~TempFile() {
  close();
  // The owner may have moved the file away already.
  if (!path_.empty() && g_unlink(path_.c_str()) != 0 && errno != ENOENT) {
    g_warning("cannot remove %s: %s", path_.c_str(), g_strerror(errno));
  }
}

bool TempFile::write(std::string_view data) {
  if (failed_ || fd_ < 0) {
    errno = failed_ ? EIO : EBADF;
    return false;
  }
  // Hashed only once all of it is down: a short write leaves no digest at all.
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      failed_ = true;
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  hash_.update(data);
  writeBehind();
  return true;
}

void TempFile::writeBehind() {
  int64_t end = hash_.bytes();
  if (end - handedToDisk_ < kWriteBehind) return;
  // Only starts the writing and waits for none of it; a failure here is the flush's to report.
  (void)::sync_file_range(fd_, handedToDisk_, end - handedToDisk_, SYNC_FILE_RANGE_WRITE);
  handedToDisk_ = end;
}

bool TempFile::restart() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  failed_ = ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0;
  hash_.restart();
  handedToDisk_ = 0;
  return !failed_;
}

bool TempFile::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) failed_ = true;
  return rc == 0;
}

std::optional<std::string> TempFile::digest() {
  if (failed_ || fd_ >= 0) return std::nullopt;
  return hash_.digest();
}

}  // namespace http
