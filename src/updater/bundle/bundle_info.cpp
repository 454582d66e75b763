#include "updater/bundle/bundle_info.h"

#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/files.h"

namespace platform::bundle {
namespace {

// An Info.plist is a few kilobytes; anything far larger is not one.
constexpr int64_t kLargestPlist = 1 << 20;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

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
  free(value);
  return text;
}

}  // namespace

std::optional<std::string> bundleVersion(const std::string& bundleDir) {
  std::string path = joinPath(bundleDir, "Contents/Info.plist");
  auto size = fileSize(path);
  if (!size || *size > kLargestPlist || !fileExists(path)) return std::nullopt;
  auto bytes = readFile(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  Plist root = parse(*bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  return stringValue(plist_dict_get_item(root.get(), "CFBundleShortVersionString"));
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace platform::bundle
