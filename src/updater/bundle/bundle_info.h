#pragma once
// What an unpacked bundle says about itself.
#include <optional>
#include <string>

namespace platform::bundle {

// "CFBundleShortVersionString" of <bundleDir>/Contents/Info.plist, an XML or binary property list.
// None when the file is missing or unreadable, is not a property list whose top is a dictionary,
// or the value is not a string.
std::optional<std::string> bundleVersion(const std::string& bundleDir);

// A regular file (after links) that the user may run.
bool isExecutableFile(const std::string& path);

}  // namespace platform::bundle
