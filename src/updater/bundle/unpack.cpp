#include "updater/bundle/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <set>

#include "platform/files.h"
#include "updater/bundle/entry_rules.h"

namespace updater::bundle {
namespace {

constexpr size_t kReadBlock = 1 << 16;

// Every entry is re-rooted under the work folder, so its name reaches the library as an absolute
// path: ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS would refuse them all, and entryNameAllowed refuses
// absolute names before the re-rooting instead.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

Reader openZip(const std::string& path) {
  Reader reader(archive_read_new(), archive_read_free);
  if (!reader) return reader;
  if (archive_read_support_format_zip(reader.get()) != ARCHIVE_OK ||
      archive_read_open_filename(reader.get(), path.c_str(), kReadBlock) != ARCHIVE_OK) {
    reader.reset();
  }
  return reader;
}

Writer openDisk() {
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (writer && archive_write_disk_set_options(writer.get(), kExtractFlags) != ARCHIVE_OK) writer.reset();
  return writer;
}

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The entry's path under root, when it fits: the library changes the process's working folder
// for longer paths, which other threads would feel.
std::optional<std::string> under(const std::string& root, const char* name) {
  std::string path = platform::joinPath(root, name);
  if (path.size() >= PATH_MAX) return std::nullopt;
  return path;
}

bool typeAllowed(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return true;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      return target && symlinkTargetAllowed(archive_entry_pathname(entry), target);
    }
    default:
      return false;  // devices, pipes and sockets have no place in a bundle
  }
}

// Checks the entry and points its name, and a hard link's target, into root.
bool placeUnder(archive_entry* entry, const std::string& root) {
  const char* name = archive_entry_pathname(entry);
  if (!name || !entryNameAllowed(name)) return false;
  if (const char* linked = archive_entry_hardlink(entry)) {
    auto target = entryNameAllowed(linked) ? under(root, linked) : std::nullopt;
    if (!target) return false;
    archive_entry_copy_hardlink(entry, target->c_str());
  } else if (!typeAllowed(entry)) {
    return false;
  }
  auto path = under(root, name);
  if (!path) return false;
  archive_entry_copy_pathname(entry, path->c_str());
  // A downloaded program never needs set-user-ID, set-group-ID or sticky bits, and no one but the
  // player writes into it (the swap refuses a bundle others may write).
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
  return true;
}

bool copyData(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return true;
    if (read != ARCHIVE_OK) return false;
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return false;
  }
}

// Any warning counts as a failure too: a damaged entry (a bad checksum) is reported as one.
// An archive that names one path twice is refused: which of the two would count is the archive's
// trick, not the bundle.
bool extractAll(archive* reader, archive* writer, const std::string& root) {
  std::set<std::string> seen;
  for (;;) {
    archive_entry* entry = nullptr;
    int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) return true;
    if (next != ARCHIVE_OK) return false;
    const char* name = archive_entry_pathname(entry);
    if (name && namesRoot(name)) continue;  // the work folder keeps its own mode
    if (name && !seen.insert(normalName(name)).second) return false;
    if (!placeUnder(entry, root)) return false;
    if (archive_write_header(writer, entry) != ARCHIVE_OK) return false;
    if (!copyData(reader, writer)) return false;
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return false;
  }
}

}  // namespace

bool unpackZip(const std::string& archivePath, const std::string& workDir) {
  // A real path, so that the library's link check finds no link among the root's own folders.
  auto root = realPath(workDir);
  if (!root) return false;
  Reader reader = openZip(archivePath);
  Writer writer = openDisk();
  if (!reader || !writer) return false;
  bool extracted = extractAll(reader.get(), writer.get(), *root);
  // Closing sets the folders' final modes and times; its errors count as well.
  bool closed = archive_write_close(writer.get()) == ARCHIVE_OK;
  return extracted && closed;
}

}  // namespace updater::bundle
