#include "updater/bundle/save.h"

#include "platform/files.h"
#include "platform/folders.h"

namespace platform::bundle {
namespace {

bool fitsAName(const std::string& text) {
  return text != "." && text != ".." && text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

std::string saveName(const std::optional<std::string>& latest) {
  std::string version = latest && fitsAName(*latest) ? *latest : "new";
  return "Kavro-" + version + "-for-Linux.zip";
}

std::string downloadsFolder() {
  std::string folder = userFolder(UserFolder::Downloads);
  createDirectories(folder);
  return folder;
}

}  // namespace platform::bundle
