/*
 * Backs a download with a uniquely named file, using plain POSIX writes; the destructor closes and
 * removes whatever is left.
 */
#include "platform/http/temp_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform::http {

std::unique_ptr<TempFile> TempFile::create(const std::string& folder, std::string* error) {
  std::string path = folder + "/kavro-download-XXXXXX";
  // Replaces the X's inside path itself, so path holds the real name afterwards.
  int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + g_strerror(errno);
    return nullptr;
  }
  return std::make_unique<TempFile>(fd, std::move(path));
}

TempFile::~TempFile() {
  close();
  // The owner may have moved the file away already.
  if (!path_.empty() && g_unlink(path_.c_str()) != 0 && errno != ENOENT) {
    g_warning("cannot remove %s: %s", path_.c_str(), g_strerror(errno));
  }
}

bool TempFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round offers the
    // other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TempFile::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  // Cleared even after a failed close, so the destructor cannot close a descriptor number that has
  // since been reused.
  fd_ = -1;
  return rc == 0;
}

}  // namespace platform::http
