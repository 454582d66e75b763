#pragma once
// What an unpacked bundle says about itself.
#include <optional>
#include <string>

namespace updater::bundle {

// "CFBundleShortVersionString" of <bundleDir>/Contents/Info.plist, an XML or binary property list.
// None when the file is missing or unreadable, is not a property list whose top is a dictionary,
// or the value is not a string.
std::optional<std::string> bundleVersion(const std::string& bundleDir);

// A regular file (after links) that the user may run.
bool isExecutableFile(const std::string& path);

// An unpacked bundle that may be put in place: its program Contents/MacOS/Kavro is a regular file
// its owner may run, reached through real folders (neither it nor any folder on its way is a
// link); every folder in it may be read and searched by its owner, every file read; and every link
// in it that leads anywhere leads to a place inside it.
bool soundBundle(const std::string& bundleDir);

}  // namespace updater::bundle
