#pragma once
// Plays a file system that refuses renameat2's flags (NFS, eCryptfs, some FUSE: EINVAL; old
// kernels and some sandboxes: ENOSYS) and perhaps hard links too, through platform::useMoveCalls.
// Main thread; one at a time.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/files.h"

namespace file_system_play {

inline std::atomic<int> renameAt2Errno = 0;  // what renameat2 with flags answers; 0: the real call
inline std::atomic<int> linkErrno = 0;       // what link answers; 0: the real call

inline int renameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (renameAt2Errno == 0 || flags == 0) return ::renameat2(fromDir, from, toDir, to, flags);
  errno = renameAt2Errno;
  return -1;
}

inline int link(const char* from, const char* to) {
  if (linkErrno == 0) return ::link(from, to);
  errno = linkErrno;
  return -1;
}

}  // namespace file_system_play

struct FileSystemPlay {
  FileSystemPlay(int renameErrno, int linkErrno) {
    file_system_play::renameAt2Errno = renameErrno;
    file_system_play::linkErrno = linkErrno;
    platform::useMoveCalls({file_system_play::renameAt2, file_system_play::link});
  }
  ~FileSystemPlay() {
    platform::useMoveCalls({});
    file_system_play::renameAt2Errno = 0;
    file_system_play::linkErrno = 0;
  }
  FileSystemPlay(const FileSystemPlay&) = delete;
  FileSystemPlay& operator=(const FileSystemPlay&) = delete;
};
