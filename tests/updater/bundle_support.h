#pragma once
// Test helpers for bundles: zip archives written entry by entry (hostile names included, since
// the writer takes names as given) and a description of a folder tree to compare before and after.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bundle_test {

namespace fs = std::filesystem;

struct Entry {
  enum Kind { File, Folder, Link, HardLink };
  Kind kind;
  std::string name;
  std::string data;  // a file's bytes, or a link's target
  int mode;
};

inline Entry file(std::string name, std::string bytes, int mode = 0644) {
  return {Entry::File, std::move(name), std::move(bytes), mode};
}
inline Entry folder(std::string name, int mode = 0755) { return {Entry::Folder, std::move(name), "", mode}; }
inline Entry linkEntry(std::string name, std::string target) {
  return {Entry::Link, std::move(name), std::move(target), 0777};
}
inline Entry hardLinkEntry(std::string name, std::string target) {
  return {Entry::HardLink, std::move(name), std::move(target), 0644};
}

using Archive = std::unique_ptr<archive, decltype(&archive_write_free)>;

inline bool writeEntry(archive* zip, const Entry& item) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), item.name.c_str());
  archive_entry_set_perm(entry.get(), item.mode);
  archive_entry_set_mtime(entry.get(), 1700000000, 0);
  switch (item.kind) {
    case Entry::File:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
      break;
    case Entry::Folder:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      break;
    case Entry::Link:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), item.data.c_str());
      break;
    case Entry::HardLink:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_hardlink(entry.get(), item.data.c_str());
      break;
  }
  if (archive_write_header(zip, entry.get()) != ARCHIVE_OK) return false;
  if (item.kind == Entry::File && !item.data.empty() &&
      archive_write_data(zip, item.data.data(), item.data.size()) != static_cast<la_ssize_t>(item.data.size())) {
    return false;
  }
  return archive_write_finish_entry(zip) == ARCHIVE_OK;
}

// stored: no compression, so the entries' bytes can be found (and damaged) in the file.
inline bool writeZip(const std::string& path, const std::vector<Entry>& entries, bool stored = false) {
  Archive zip(archive_write_new(), archive_write_free);
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) return false;
  if (stored && archive_write_zip_set_compression_store(zip.get()) != ARCHIVE_OK) return false;
  if (archive_write_open_filename(zip.get(), path.c_str()) != ARCHIVE_OK) return false;
  for (const auto& entry : entries) {
    if (!writeEntry(zip.get(), entry)) return false;
  }
  return archive_write_close(zip.get()) == ARCHIVE_OK;
}

// The names as a reader sees them, each with its link target after "->" ("=>" for a hard link).
inline std::vector<std::string> zipNames(const std::string& path) {
  std::unique_ptr<archive, decltype(&archive_read_free)> zip(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(zip.get());
  std::vector<std::string> names;
  if (archive_read_open_filename(zip.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return names;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    if (const char* target = archive_entry_symlink(entry)) name += std::string("->") + target;
    if (const char* target = archive_entry_hardlink(entry)) name += std::string("=>") + target;
    names.push_back(name);
  }
  return names;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every entry under root by its relative path: "folder 755", "file 644 <bytes>", "link <target>".
// An entry named skip (relative) is described but not entered.
inline std::map<std::string, std::string> snapshot(const std::string& root, const std::string& skip = "") {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    std::string relative = it->path().lexically_relative(root).string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::ostringstream text;
    if (S_ISLNK(info.st_mode)) {
      text << "link " << fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      text << "folder " << std::oct << (info.st_mode & 07777);
      if (relative == skip) it.disable_recursion_pending();
    } else {
      text << "file " << std::oct << (info.st_mode & 07777) << " " << readAll(path);
    }
    tree[relative] = text.str();
  }
  return tree;
}

}  // namespace bundle_test
