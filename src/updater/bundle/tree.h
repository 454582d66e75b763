#pragma once
// Folders of an update attempt, and whole trees of files: made, copied and flushed (platform/files.h
// removes them).
#include <optional>
#include <string>

namespace platform::bundle {

// A new, empty folder "kavro-update-<random UUID>" in the temporary folder, readable by the user
// only; none when it cannot be made.
std::optional<std::string> newWorkDirectory();

// Copies the tree at from to the new path to: folders, regular files and links, with their modes
// and modification times, every file and folder flushed to disk. Fails on anything else (devices,
// pipes, sockets) and leaves a partial copy for the caller to remove.
bool copyTree(const std::string& from, const std::string& to);

// Flushes every regular file and folder under path (and path itself) to disk.
bool syncTree(const std::string& path);

}  // namespace platform::bundle
