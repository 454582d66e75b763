// A data manifest through to the file map the sync downloads into. No accepted path leaves the
// data folder: each passes SafeRel, joined to the folder it stays under it once normalised, no two
// name the same file, and its download path decodes back to it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/url.h"
#include "util/json.h"
#include "warden/data_files.h"
#include "warden/paths.h"

namespace {

const std::string kDir = "/home/player/.local/share/kavro/data";

void checkPath(const std::string& path, std::set<std::string>& files) {
  if (!warden::SafeRel(path)) __builtin_trap();
  // The file system sees the name only up to a NUL byte.
  std::string joined = platform::joinPath(kDir, path).c_str();
  std::string normal = std::filesystem::path(joined).lexically_normal().string();
  if (!normal.starts_with(kDir + "/") || normal.size() <= kDir.size() + 1) __builtin_trap();
  if (!files.insert(normal).second) __builtin_trap();
  std::string download = warden::downloadPathFor(path);
  if (!download.starts_with("/kavro-data/")) __builtin_trap();
  auto decoded = platform::percentDecode(download.substr(12));
  if (!decoded || *decoded != path) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = util::JsonParseObject(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest || util::JsonString(*manifest, "kind") != "kavro-data") return 0;
  const util::JsonValue* files = util::JsonObject(*manifest, "files");
  if (!files) return 0;
  std::set<std::string> seen;
  for (const auto& [path, entry] : warden::fileMapOf(*files)) checkPath(path, seen);
  return 0;
}
