#pragma once
// Where a downloaded update is saved when it cannot be installed in place.
#include <optional>
#include <string>

namespace updater::bundle {

// "Kavro-<latest>-for-Linux.zip", with "new" for latest when it is absent, holds a "/" or a NUL,
// or is "." or "..": the name never leaves the folder it is saved in.
std::string saveName(const std::optional<std::string>& latest);

enum class Saved {
  Whole,   // the file is at destination, whole and on disk
  NoRoom,  // destination's file system has no room for it
  Failed,  // it could not be moved or copied there
};

// Moves the file at from to destination, copying it when destination lies on another file system.
// It reaches destination by one rename of a whole, flushed file beside it, so an earlier file of
// that name stays until the new one replaces it. Nothing is left beside destination on failure.
Saved saveBeside(const std::string& from, const std::string& destination);

// The user's Downloads folder (the XDG download folder, $HOME/Downloads when none is set), created
// when missing. A folder that cannot be created makes the save into it fail.
std::string downloadsFolder();

}  // namespace updater::bundle
