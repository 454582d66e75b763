/*
 * Read and write loops over descriptors that stay the caller's to close; copyBytes passes pieces
 * of up to 1 MiB to writeAll.
 */
#include "platform/fd.h"

#include <cerrno>
#include <vector>

namespace platform {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure, since retrying might never end.
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

bool copyBytes(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(got)))) return false;
  }
}

}  // namespace platform
