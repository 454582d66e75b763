#pragma once
// Makes a file's next read wait for the disk, by dropping its pages from the page cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace handler_test {

// True when none of the file's pages is in the page cache any more (its data flushed first, since
// only clean pages can be dropped).
inline bool dropFromPageCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool dropped = ::fstat(fd, &info) == 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  auto size = static_cast<size_t>(info.st_size);
  if (dropped && size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    dropped = map != MAP_FAILED && ::mincore(map, size, resident.data()) == 0 &&
              std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    if (map != MAP_FAILED) ::munmap(map, size);
  }
  ::close(fd);
  return dropped;
}

}  // namespace handler_test
