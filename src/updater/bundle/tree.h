#pragma once
// Folders of an update attempt, and whole trees of files: made, copied and flushed (platform/files.h
// removes them).
#include <optional>
#include <string>

namespace updater::bundle {

// The player's private folder for update work, $XDG_CACHE_HOME/Kavro/work: on disk (an unpacked
// bundle may be larger than a memory-backed runtime folder allows), next to the kept download, and
// usually on the file system of a bundle in the player's home, so both move there by a rename.
std::string workFolderRoot();

// A new, empty folder "kavro-update-<random UUID>" in root, readable by the user only. Root is
// made (0700) when missing and used only when it is a folder of the player's own that no one else
// may write (group and others' other bits are taken away); otherwise the log says why, and none.
std::optional<std::string> newWorkDirectory(const std::string& root = workFolderRoot());

// Copies the tree at from to the new path to: folders, regular files and links, with their modes
// and modification times, every file and folder flushed to disk. Fails on anything else (devices,
// pipes, sockets) and leaves a partial copy for the caller to remove.
bool copyTree(const std::string& from, const std::string& to);

// Flushes every regular file and folder under path (and path itself) to disk.
bool syncTree(const std::string& path);

}  // namespace updater::bundle
