#pragma once
// The user's folders, after the XDG base directory rules.
#include <string>
#include <string_view>

namespace platform {

enum class UserFolder { Config, Data, Cache, State, Downloads };

// The folder itself: $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_STATE_HOME or the XDG download folder
// ($HOME/Downloads when none is set).
std::string userFolder(UserFolder folder);
// <folder>/Kavro/<leaf>: where the program keeps its own files of that kind.
std::string kavroFolder(UserFolder folder, std::string_view leaf);
// The system's temporary folder ($TMPDIR or /tmp).
std::string temporaryFolder();

}  // namespace platform
