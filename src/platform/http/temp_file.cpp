#include "platform/http/temp_file.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform::http {

std::unique_ptr<TempFile> TempFile::create(std::string* error) {
  GError* gerror = nullptr;
  gchar* path = nullptr;
  int fd = g_file_open_tmp("kavro-download-XXXXXX", &path, &gerror);
  if (fd < 0) {
    if (error) *error = gerror ? gerror->message : "cannot create a temporary file";
    g_clear_error(&gerror);
    return nullptr;
  }
  auto file = std::make_unique<TempFile>(fd, path);
  g_free(path);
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
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TempFile::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace platform::http
