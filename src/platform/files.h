#pragma once
// File operations the program needs. Writes that replace a file go through a temporary name
// and a rename, with the data flushed to disk before the rename and the directory after it, so
// a power cut leaves either the old file or the whole new one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::optional<std::string> readFile(const std::string& path);
bool writeAtomically(const std::string& path, std::string_view bytes);

bool fileExists(const std::string& path);  // a regular file (after symlinks)
std::optional<int64_t> fileSize(const std::string& path);
bool removeFile(const std::string& path);
// Removes path and everything under it that this process's user owns, walking by descriptor
// (openat with O_NOFOLLOW, unlinkat): a link is removed, never followed, also one swapped in for a
// folder during the walk; a folder of ours without write or search permission is opened up through
// its descriptor first. Another user's entry stays, with the folders that hold it. True when
// nothing is left (also when there was nothing).
bool removeTree(const std::string& path);
// Tests: called with each folder's path between looking at it and opening it, the moment in which
// someone else could swap it for a link. Null: no pause.
void useRemoveTreePause(void (*pause)(const std::string& path));

// Why the entry at path (a link not followed) is not the player's own, or none when it is: this
// process's user owns it and neither its group nor others may write it.
std::optional<std::string> whyNotOwn(const std::string& path);
// The same for path and every entry under it (links are looked at, not followed).
std::optional<std::string> whyTreeNotOwn(const std::string& path);
// The names in a folder; none when it cannot be read.
std::optional<std::vector<std::string>> childNames(const std::string& dir);
bool createDirectories(const std::string& path);

// Who may have a file at a move's target name.
enum class MoveTarget {
  Free,           // anyone: the move never replaces a file there
  OwnedByCaller,  // only the caller, who has just cleared it: a plain rename is safe
};
// Moves a file, copying across file systems when a rename cannot; never replaces a Free `to`.
// Where renameat2's no-replace flag is refused, a Free target is reached through a hard link
// (or, without links, an exclusive copy) and an OwnedByCaller one through a plain rename.
bool moveFile(const std::string& from, const std::string& to, MoveTarget target = MoveTarget::Free);

// The system calls moveFile goes through; a test puts stand-ins here to play a file system that
// refuses renameat2's flags or hard links. Null members: the real calls.
struct MoveCalls {
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) = nullptr;
  int (*link)(const char* from, const char* to) = nullptr;
};
void useMoveCalls(MoveCalls calls);
// POSIX rename: atomically replaces `to`.
bool renameReplacing(const std::string& from, const std::string& to);

bool syncFile(const std::string& path);
bool syncDirectory(const std::string& path);
std::string directoryOf(const std::string& path);
std::string joinPath(const std::string& dir, std::string_view relative);

}  // namespace platform
