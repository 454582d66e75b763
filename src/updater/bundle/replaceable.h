#pragma once
// Whether the running bundle can be replaced where it lies, decided from plain facts.
#include <functional>
#include <optional>
#include <string>

namespace updater::bundle {

struct BundleFacts {
  std::string path;                 // the bundle folder, as found from the running program
  bool readOnlyFileSystem = false;  // it lies on a file system mounted read-only
  bool parentWritable = false;      // the user may create and rename entries next to it
  bool packageOwned = false;        // the system's package manager installed it and updates it
};

// The bundle's path when it ends in ".app", contains no "/AppTranslocation/", lies on a writable
// file system, its parent folder is writable by the user and no package manager owns it (not even
// root replaces a package's files behind the package manager's back); otherwise none.
std::optional<std::string> replaceablePath(const BundleFacts& facts);

// Whether a package manager's records name the path. Tests point it at lists of their own.
using PackageLookup = std::function<bool(const std::string& path)>;

// Whether a Debian package's file list in listsFolder (/var/lib/dpkg/info/*.list, one installed
// path a line) names path exactly.
bool dpkgListsName(const std::string& path, const std::string& listsFolder = "/var/lib/dpkg/info");

// The facts about the folder at path, from the file system and the package manager's records. A
// path that cannot be examined counts as read-only.
BundleFacts bundleFacts(
    const std::string& path, const PackageLookup& owned = [](const std::string& p) { return dpkgListsName(p); });

// The bundle that holds an executable at <bundle>/Contents/MacOS/<name>; none for an executable
// anywhere else, or a path that is not absolute.
std::optional<std::string> bundleOfExecutable(const std::string& executable);

// The bundle of the running program (/proc/self/exe).
std::optional<std::string> runningBundlePath();

// The running bundle's path when it can be replaced where it lies.
std::optional<std::string> replaceablePath();
// Whether the package manager owns the running bundle.
bool runningBundleOwnedByPackage();

}  // namespace updater::bundle
