/*
 * Clears what interrupted work left in the data folder: a recursive walk removes stray ".part"
 * files by the callers' two path tests, and the staging folder is emptied separately by its own
 * name test.
 */
#include "warden/leftovers.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace warden {

bool isLeftover(std::string_view relative, const std::function<bool(std::string_view)>& isDataFile,
                const std::function<bool(std::string_view)>& isListed) {
  constexpr std::string_view kPart = ".part";
  if (!relative.ends_with(kPart) || isDataFile(relative)) return false;
  // For "a/b.bin.part" the list is asked about "a/b.bin".
  return !isListed(relative.substr(0, relative.size() - kPart.size()));
}

void removeLeftovers(const std::string& dir, const std::function<bool(std::string_view)>& isDataFile,
                     const std::function<bool(std::string_view)>& isListed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(dir);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only the top-level folder of this name is skipped; a deeper one is walked like any other.
    if (it.depth() == 0 && it->path().filename() == ".staging") {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code kind;
    // is_regular_file follows links, so a link to a file needs the second test.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (isLeftover(relative, isDataFile, isListed)) fs::remove(it->path(), kind);
  }
}

void clearStaging(const std::string& staging, const std::function<bool(std::string_view)>& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links: a link to a folder is itself removed here, and its
  // target's contents are not cleared as staging.
  if (!fs::is_directory(fs::symlink_status(staging, ec))) platform::removeTree(staging);
  platform::createDirectories(staging);
  for (const std::string& name : platform::childNames(staging).value_or(std::vector<std::string>{})) {
    std::string path = platform::joinPath(staging, name);
    if (keep(name) && fs::is_regular_file(fs::symlink_status(path, ec))) continue;
    platform::removeTree(path);
  }
}

}  // namespace warden
