#pragma once
// The words player texts use for the player's machine and its programs on this platform, in
// place of the Mac's. What a peer relies on keeps its own words: the user agent, the page's
// kavroApp.platform and the server's download path. The launcher page takes kKavroFor at build
// time (src/resources/CMakeLists.txt reads it from here).
#include <string>

namespace config {

namespace words {

inline const std::string kThisComputer = "this computer";           // "this Mac"
inline const std::string kThisComputerCap = "This computer";        // "This Mac"
inline const std::string kThisComputers = "This computer's";        // "Your Mac's"
inline const std::string kTheirOwnComputer = "their own computer";  // "their own Mac"
inline const std::string kKavroFor = "Kavro for Linux";             // "Kavro for Mac"
inline const std::string kFileManager = "the file manager";         // "the Finder"

}  // namespace words

}  // namespace config
