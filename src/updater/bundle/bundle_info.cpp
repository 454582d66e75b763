/*
 * Reads the version from an app bundle's Info.plist and checks that a bundle on disk is whole
 * enough to run. bundleVersion() limits the file's size before parsing it, and gives nullopt at
 * whichever step fails. soundBundle() first requires the fixed folders and the program, then
 * soundTree() walks every entry from the resolved root and stops at the first bad one.
 */
#include "updater/bundle/bundle_info.h"

#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/files.h"

namespace updater::bundle {
namespace {

// An Info.plist is a few kilobytes; anything far larger is not one.
constexpr int64_t kLargestPlist = 1 << 20;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// root stays null when the bytes do not parse, which gives an empty Plist. The cast to 32 bits
// loses nothing because bundleVersion() has already limited the size.
Plist parse(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return Plist(root);
}

std::optional<std::string> stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  // The library allocates the string for the caller, so it is freed here once copied.
  free(value);
  return text;
}

}  // namespace

std::optional<std::string> bundleVersion(const std::string& bundleDir) {
  std::string path = platform::joinPath(bundleDir, "Contents/Info.plist");
  auto size = platform::fileSize(path);
  if (!size || *size > kLargestPlist || !platform::fileExists(path)) return std::nullopt;
  auto bytes = platform::readFile(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  Plist root = parse(*bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  // The item still belongs to root, so its text is copied out before root is freed on return.
  return stringValue(plist_dict_get_item(root.get(), "CFBundleShortVersionString"));
}

namespace {

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The added slash stops a sibling from passing: /a/Kavro.app2 is not within /a/Kavro.app.
bool within(const std::string& path, const std::string& root) { return path == root || path.starts_with(root + "/"); }

// Every entry under path, by lstat: folders and files usable by their owner, links kept inside root.
bool soundTree(const std::string& path, const std::string& root) {
  struct stat info {};
  // lstat judges a link as itself, so the walk never descends through one and cannot loop.
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    auto target = realPath(path);
    return !target || within(*target, root);  // a link that leads nowhere takes no one anywhere
  }
  if (S_ISREG(info.st_mode)) return (info.st_mode & S_IRUSR) != 0;
  // Listing a folder needs the read bit, and reaching its entries needs the execute bit.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR)) return false;
  auto names = platform::childNames(path);
  if (!names) return false;
  for (const auto& name : *names) {
    if (!soundTree(platform::joinPath(path, name), root)) return false;
  }
  return true;
}

bool realFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool soundBundle(const std::string& bundleDir) {
  const std::string contents = platform::joinPath(bundleDir, "Contents");
  const std::string macOS = platform::joinPath(contents, "MacOS");
  const std::string program = platform::joinPath(macOS, "Kavro");
  if (!realFolder(bundleDir) || !realFolder(contents) || !realFolder(macOS)) return false;
  struct stat info {};
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) return false;
  // Link targets come back fully resolved, so the root must be too. With a bundle under /tmp,
  // itself a link to /private/tmp on macOS, an unresolved root would make every inner link look
  // like it leads outside.
  auto root = realPath(bundleDir);
  return root && soundTree(*root, *root);
}

// Unlike the bundle checks, stat follows links, so a link to an executable file passes.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace updater::bundle
