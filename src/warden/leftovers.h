#pragma once
// What a crash leaves in the data folder: ".part" files of downloads cut short and the
// temporaries of the have map's and the manifest's atomic writes (which end in ".part" too).
#include <functional>
#include <string>
#include <string_view>

namespace warden {

// Whether a file at this data-folder path is a leftover: its name ends in ".part", it is no data
// file itself (isDataFile), and the path without ".part" is no download the saved manifest names
// (isListed), whose unfinished file may yet be taken up again.
bool isLeftover(std::string_view relative, const std::function<bool(std::string_view)>& isDataFile,
                const std::function<bool(std::string_view)>& isListed);

// Removes the leftovers under dir: regular files only, never through a link, and never inside the
// staging folder, which its owner clears (clearStaging).
void removeLeftovers(const std::string& dir, const std::function<bool(std::string_view)>& isDataFile,
                     const std::function<bool(std::string_view)>& isListed);

// Empties the staging folder but for the regular files whose names keep() answers true for (a
// large download's kept bytes and validator); anything else there, links and folders included,
// goes. Makes the folder when it is missing, and in place of anything at its path that is no folder.
void clearStaging(const std::string& staging, const std::function<bool(std::string_view)>& keep);

}  // namespace warden
