/*
 * Works out the bundle folder from the running program's own path, gathers facts about the place
 * it lies in, and decides from those facts alone whether it can be replaced there. The functions
 * without parameters chain these steps for the current process. Nothing is remembered between
 * calls, so each answer reflects the file system at that moment.
 */
#include "updater/bundle/replaceable.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include <glib.h>

#include "platform/files.h"

namespace updater::bundle {
namespace {

std::string baseName(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  std::string result(base);
  g_free(base);
  return result;
}

}  // namespace

std::optional<std::string> replaceablePath(const BundleFacts& facts) {
  const std::string& path = facts.path;
  if (!path.ends_with(".app")) return std::nullopt;
  if (path.find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  if (facts.readOnlyFileSystem || !facts.parentWritable || facts.packageOwned) return std::nullopt;
  return path;
}

bool dpkgListsName(const std::string& path, const std::string& listsFolder) {
  auto names = platform::childNames(listsFolder);
  // An empty path is turned away because a blank line in a list would equal it.
  if (!names || path.empty()) return false;
  for (const auto& name : *names) {
    if (!name.ends_with(".list")) continue;
    std::ifstream list(platform::joinPath(listsFolder, name));
    std::string line;
    while (std::getline(list, line)) {
      // The whole line must match: a line "/opt/Kavro.app/Contents" does not count for
      // "/opt/Kavro.app".
      if (line == path) return true;
    }
  }
  return false;
}

BundleFacts bundleFacts(const std::string& path, const PackageLookup& owned) {
  // Starts as read-only, so a failing statvfs leaves the refusal standing.
  BundleFacts facts{.path = path, .readOnlyFileSystem = true};
  facts.packageOwned = owned && owned(path);
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) == 0) facts.readOnlyFileSystem = (volume.f_flag & ST_RDONLY) != 0;
  facts.parentWritable = ::access(platform::directoryOf(path).c_str(), W_OK) == 0;
  return facts;
}

std::optional<std::string> bundleOfExecutable(const std::string& executable) {
  if (!g_path_is_absolute(executable.c_str())) return std::nullopt;
  std::string macOS = platform::directoryOf(executable);
  std::string contents = platform::directoryOf(macOS);
  // For /x/Kavro.app/Contents/MacOS/Kavro the two folders end in "MacOS" and "Contents", and the
  // parent of the second, /x/Kavro.app, is the answer.
  if (baseName(macOS) != "MacOS" || baseName(contents) != "Contents") return std::nullopt;
  return platform::directoryOf(contents);
}

std::optional<std::string> runningBundlePath() {
  gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (!executable) return std::nullopt;
  std::string path(executable);
  g_free(executable);
  return bundleOfExecutable(path);
}

std::optional<std::string> replaceablePath() {
  auto bundle = runningBundlePath();
  if (!bundle) return std::nullopt;
  return replaceablePath(bundleFacts(*bundle));
}

bool runningBundleOwnedByPackage() {
  auto bundle = runningBundlePath();
  return bundle && dpkgListsName(*bundle);
}

}  // namespace updater::bundle
