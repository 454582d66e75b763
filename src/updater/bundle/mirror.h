#pragma once
// Turning one folder tree into another in place, one entry at a time, for file systems that
// cannot exchange two folders in one step.
#include <string>

namespace updater::bundle {

// Makes the tree at into hold what the tree at from holds: folders, regular files (hard-linked from
// from, copied where a link cannot be made, so from stays whole) and links; entries from lacks are
// removed. Every file reaches its name by one rename, so each name holds a whole file at every
// moment, and the file at lastFile (relative, e.g. "Contents/MacOS/Kavro") is put in place after all
// the others. Folders get from's modes at the end, and everything is flushed to disk. Running it
// again after an interruption finishes the job. withLast false stops before the last file, as an
// interruption there would (for tests).
bool mirrorTree(const std::string& from, const std::string& into, const std::string& lastFile, bool withLast = true);

// The inode of the file or folder at path (links not followed); 0 when there is none.
unsigned long long inodeOf(const std::string& path);

}  // namespace updater::bundle
