#pragma once
// Whether the running bundle can be replaced where it lies, decided from plain facts.
#include <optional>
#include <string>

namespace platform::bundle {

struct BundleFacts {
  std::string path;                 // the bundle folder, as found from the running program
  bool readOnlyFileSystem = false;  // it lies on a file system mounted read-only
  bool parentWritable = false;      // the user may create and rename entries next to it
};

// The bundle's path when it ends in ".app", contains no "/AppTranslocation/", lies on a writable
// file system and its parent folder is writable by the user; otherwise none.
std::optional<std::string> replaceablePath(const BundleFacts& facts);

// The facts about the folder at path, from the file system. A path that cannot be examined counts
// as read-only.
BundleFacts bundleFacts(const std::string& path);

// The bundle that holds an executable at <bundle>/Contents/MacOS/<name>; none for an executable
// anywhere else, or a path that is not absolute.
std::optional<std::string> bundleOfExecutable(const std::string& executable);

// The bundle of the running program (/proc/self/exe).
std::optional<std::string> runningBundlePath();

// The running bundle's path when it can be replaced where it lies.
std::optional<std::string> replaceablePath();

}  // namespace platform::bundle
