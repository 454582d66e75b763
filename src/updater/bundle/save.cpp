/*
 * Builds the file name for a downloaded zip and brings the file to its destination through a
 * hidden, randomly named part file in the same folder. The order is room check, move, flush,
 * rename, so destination changes only after the data has been flushed.
 */
#include "updater/bundle/save.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>

#include <glib.h>

#include "platform/files.h"
#include "platform/folders.h"

namespace updater::bundle {
namespace {

bool fitsAName(const std::string& text) {
  return text != "." && text != ".." && text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

std::string saveName(const std::optional<std::string>& latest) {
  std::string version = latest && fitsAName(*latest) ? *latest : "new";
  return "Kavro-" + version + "-for-Linux.zip";
}

Saved saveBeside(const std::string& from, const std::string& destination) {
  std::string folder = platform::directoryOf(destination);
  struct stat source {
  }, there{};
  struct statvfs volume {};
  if (::stat(from.c_str(), &source) != 0 || ::stat(folder.c_str(), &there) != 0) return Saved::Failed;
  // Room matters only across devices, since a rename within one file system copies no data. With
  // 1000 free blocks of 4096 bytes, a source over 4,096,000 bytes is refused before any copying.
  if (source.st_dev != there.st_dev && ::statvfs(folder.c_str(), &volume) == 0 &&
      static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize) < source.st_size) {
    return Saved::NoRoom;
  }
  gchar* uuid = g_uuid_string_random();
  std::string part = platform::joinPath(folder, std::string(".kavro-saving-") + uuid);
  g_free(uuid);
  if (!platform::moveFile(from, part)) {
    // Read before removeFile, whose own system calls may overwrite errno.
    int why = errno;
    platform::removeFile(part);
    return why == ENOSPC || why == EDQUOT ? Saved::NoRoom : Saved::Failed;
  }
  if (!platform::syncFile(part) || !platform::renameReplacing(part, destination)) {
    platform::removeFile(part);
    return Saved::Failed;
  }
  platform::syncDirectory(folder);
  return Saved::Whole;
}

std::string downloadsFolder() {
  std::string folder = platform::userFolder(platform::UserFolder::Downloads);
  platform::createDirectories(folder);
  return folder;
}

}  // namespace updater::bundle
