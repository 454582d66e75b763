#pragma once
// An owned file descriptor, and the write and copy loops the file code shares.
#include <unistd.h>

#include <string_view>
#include <utility>

namespace platform {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a write error the kernel reports only at close is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Writes every byte, retrying short writes and interruptions; false on an error or a full disk.
bool writeAll(int fd, std::string_view bytes);

// Copies from one descriptor's position to its end into the other.
bool copyBytes(int from, int to);

}  // namespace platform
