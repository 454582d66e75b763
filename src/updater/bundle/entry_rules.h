#pragma once
// What an archive entry may name, as plain functions of its name and link target: nothing an
// entry names may lie outside the folder the archive is unpacked into.
#include <string>
#include <string_view>

namespace updater::bundle {

// The folder the archive carries the new program in.
inline constexpr std::string_view kBundleName = "Kavro.app";

// A relative name without a ".." part (an entry's own name, or the target of a hard link).
bool entryNameAllowed(std::string_view name);
// "." or "./": the unpack folder itself, which an entry does not get to change.
bool namesRoot(std::string_view name);
// A symbolic link's target: relative, with ".." parts only at its start, and no more of them than
// the folders above the link, the unpack folder not counted for a link inside Kavro.app (so the
// bundle never points outside itself once it is put in place). Followed through other allowed
// links it still stays inside, since every link sits in a real folder (the unpacker writes nothing
// through a link).
bool symlinkTargetAllowed(std::string_view linkName, std::string_view target);
// A name under "Kavro.app/" (not the folder itself).
bool inBundle(std::string_view name);
// The name without empty and "." parts, its parts joined by single "/": two entries with the same
// normal name write the same file.
std::string normalName(std::string_view name);

}  // namespace updater::bundle
