#pragma once
// Where a downloaded update is saved when it cannot be installed in place.
#include <optional>
#include <string>

namespace platform::bundle {

// "Kavro-<latest>-for-Linux.zip", with "new" for latest when it is absent, holds a "/" or a NUL,
// or is "." or "..": the name never leaves the folder it is saved in.
std::string saveName(const std::optional<std::string>& latest);

// The user's Downloads folder (the XDG download folder, $HOME/Downloads when none is set), created
// when missing. A folder that cannot be created makes the save into it fail.
std::string downloadsFolder();

}  // namespace platform::bundle
