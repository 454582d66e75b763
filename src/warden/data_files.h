#pragma once
// Plain steps on the data folder's records and files: manifest entries, the have file and the
// verified placement of a download. No state; callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/session.h"
#include "util/json.h"

namespace warden {

// A manifest entry: the file's digest and size.
struct FileEntry {
  std::string sha;
  int64_t size = 0;
};

// Data path -> the digest its file was verified against (none when the have file held no string).
using HaveMap = std::map<std::string, std::optional<std::string>>;

// A manifest entry is usable when it is an array of 2 or more with a string digest first and a
// size that is a number or a decimal string.
std::optional<FileEntry> usableEntry(const util::JsonValue& entry);

// A manifest's "files" object as the file map: its usable entries under the paths SafeRel accepts.
std::map<std::string, FileEntry> fileMapOf(const util::JsonValue& files);

// The have map in a have file's bytes; empty when they are not a JSON object.
HaveMap readHaveMap(std::string_view bytes);
// The have map as compact JSON.
std::string haveMapJson(const HaveMap& have);

// A data file this large is kept when its download is cut off, and the next try goes on from it.
constexpr int64_t kResumableSize = 8 << 20;

// The name a large file's download is kept under in the staging folder between tries; none for a
// small file, or an entry whose digest is not a digest string (it could not name a file safely).
std::optional<std::string> keptDownloadName(const FileEntry& entry);
// Whether a staging folder's file name is a kept download's (as keptDownloadName makes them) or
// its validator's: those outlive the run that began them.
bool isKeptDownloadFile(std::string_view name);

// Verifies a downloaded file by the size and digest of the bytes written to it, checks that the
// file still holds that many, and puts it in place under dir: a flushed ".part" file renamed over
// the final name, then the folder flushed. Answers whether it is in place.
bool placeVerified(const http::DownloadedFile& download, const std::string& dir, const std::string& path,
                   const FileEntry& entry);

}  // namespace warden
