// kavro-world pack: a built bundle as the zip archive the shell downloads, with a chosen version.
#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "world.h"

namespace world {
namespace {

namespace fs = std::filesystem;

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Reads the whole file into memory in binary mode, so no byte is translated. Nullopt means that
// the file could not be opened.
std::optional<std::string> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The property list with its CFBundleShortVersionString set to version, as XML.
std::optional<std::string> withVersion(const std::string& plistBytes, const std::string& version) {
  plist_t root = nullptr;
  // Leaves root null when the bytes cannot be parsed, which the next check treats like a list
  // whose top level is not a dictionary.
  plist_from_memory(plistBytes.data(), static_cast<uint32_t>(plistBytes.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    if (root) plist_free(root);
    return std::nullopt;
  }
  // Replaces an existing value or adds a new one. The dictionary takes ownership of the new string
  // node, so freeing root frees it too.
  plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string(version.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  if (!xml) return std::nullopt;
  // Copies the text by its reported length before the library's buffer is released.
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

// Writes one zip entry: the header and, for a regular file, its bytes. For folders and links the
// bytes argument is ignored, and linkTarget matters only for links.
bool writeEntry(archive* zip, const std::string& name, mode_t type, int mode, const std::string& bytes,
                const std::string& linkTarget = {}) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
  if (type == AE_IFLNK) archive_entry_set_symlink(entry.get(), linkTarget.c_str());
  // The size belongs to the header, so it has to be set before the header is written.
  if (type == AE_IFREG) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(zip, entry.get()) != ARCHIVE_OK) return false;
  if (type != AE_IFREG || bytes.empty()) return true;
  // A short write counts as a failure, not only an error code.
  return archive_write_data(zip, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
}

}  // namespace

std::optional<std::string> packUpdate(const PackOptions& options) {
  fs::path bundle(options.bundle);
  auto plist = readBytes(bundle / "Contents/Info.plist");
  if (!plist) return "no Contents/Info.plist in " + options.bundle;
  auto info = withVersion(*plist, options.version);
  if (!info) return "Contents/Info.plist of " + options.bundle + " is not a dictionary";

  Writer zip(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(zip.get());
  // The archive grows under a temporary name and gets its final one only when complete, so a
  // failed run does not leave a half-written file at options.out.
  std::string partial = options.out + ".partial";
  if (archive_write_open_filename(zip.get(), partial.c_str()) != ARCHIVE_OK) return "cannot write " + partial;
  bool ok = writeEntry(zip.get(), "Kavro.app/", AE_IFDIR, 0755, {});
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(bundle, ec); ok && !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), bundle).generic_string();
    // Puts the content under a fixed top folder, whatever the bundle folder is called on disk.
    std::string name = "Kavro.app/" + rel;
    struct stat st {};
    // Uses lstat rather than stat, so a symbolic link is described itself and stored as a link
    // instead of as a copy of its target.
    if (lstat(it->path().c_str(), &st) != 0) return "cannot read " + it->path().string();
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type
    // bits.
    int mode = static_cast<int>(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      ok = writeEntry(zip.get(), name + "/", AE_IFDIR, mode, {});
    } else if (S_ISLNK(st.st_mode)) {
      ok = writeEntry(zip.get(), name, AE_IFLNK, 0777, {}, fs::read_symlink(it->path()).string());
    } else if (rel == "Contents/Info.plist") {
      // The list with the new version goes in instead of the bytes on disk; the bundle itself is
      // not changed.
      ok = writeEntry(zip.get(), name, AE_IFREG, mode, *info);
    } else if (rel == "Contents/MacOS/Kavro" && options.withoutExecutable) {
      // Skips this one file on request; ok stays true, so the archive still counts as complete.
      continue;
    } else {
      auto bytes = readBytes(it->path());
      ok = bytes && writeEntry(zip.get(), name, AE_IFREG, mode, *bytes);
    }
  }
  if (ok && !ec && !options.climbingEntry.empty()) {
    // Adds one last entry under the caller's name exactly as given, without the top folder.
    ok = writeEntry(zip.get(), options.climbingEntry, AE_IFREG, 0644, "climbed out\n");
  }
  // Closing writes the zip's closing directory and can fail, so it is called here for its result
  // rather than left to the deleter of zip.
  ok = ok && !ec && archive_write_close(zip.get()) == ARCHIVE_OK;
  if (!ok) {
    fs::remove(partial, ec);
    return "cannot pack " + options.bundle + " into " + options.out;
  }
  fs::rename(partial, options.out, ec);
  if (ec) return "cannot write " + options.out;
  return std::nullopt;
}

}  // namespace world
