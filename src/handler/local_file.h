#pragma once
// A local data file opened for one answer: its size as the open descriptor gives it (so size and
// bytes come from the same file), and its bytes read into pieces that a scheme task can keep.
// Opening and reading come in two kinds: one that never waits for the disk, answering only from
// the kernel's caches (so the main loop may use it), and one that may wait (for the disk pool).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "window/scheme_task.h"

namespace handler {

class LocalFile {
 public:
  // Opens a regular file without waiting for the disk. None when a step of the path or the file
  // is not in the kernel's caches, when it is not a regular file or cannot be opened, or when the
  // kernel cannot open without waiting.
  static std::optional<LocalFile> openCached(const std::string& path);
  // Opens, waiting for the disk if need be. A file that cannot be opened reads nothing and has the
  // size its path gives, or 0.
  static LocalFile open(const std::string& path);

  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&&) = delete;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  uint64_t size() const { return size_; }
  // Bytes [offset, offset + length) in one piece, copied from the page cache without waiting for
  // the disk. None when some of them are not cached yet, or the file is shorter than that.
  std::optional<window::Piece> readCached(uint64_t offset, size_t length) const;
  // Up to `length` bytes at `offset` in one piece, waiting for the disk; fewer at the end of the
  // file, none when it could not be opened or read.
  window::Piece read(uint64_t offset, size_t length) const;

 private:
  LocalFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

  int fd_;
  uint64_t size_;
};

}  // namespace handler
