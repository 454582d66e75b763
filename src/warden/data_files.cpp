/*
 * Turns JSON file listings into maps of usable entries, and puts a finished download under its
 * final path once size and digest match its entry. The same FileEntry also yields the name of a
 * kept partial download, which isKeptDownloadFile recognises again. The have map is a separate
 * record of path to digest, where a path may stand without one.
 */
#include "warden/data_files.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "http/kept_download.h"
#include "platform/files.h"
#include "util/seal.h"
#include "util/whole_number.h"
#include "warden/paths.h"

namespace warden {

// Takes an array of digest and size, such as ["<digest>", 1024] or ["<digest>", "1024"], and
// ignores further elements. The digest's form is not checked here, so code that builds a file name
// from it must do that itself.
std::optional<FileEntry> usableEntry(const util::JsonValue& entry) {
  if (!entry.IsArray() || entry.Size() < 2 || !entry[0].IsString()) return std::nullopt;
  FileEntry usable{std::string(entry[0].GetString(), entry[0].GetStringLength()), 0};
  if (auto number = util::JsonInt64(entry[1])) {
    usable.size = *number;
  } else if (auto text = util::JsonStringOf(entry[1])) {
    // A size given as text must be all digits: "12 " or "1e3" drops the entry.
    auto size = util::KavroWholeNumber<int64_t>(*text);
    if (!size) return std::nullopt;
    usable.size = *size;
  } else {
    return std::nullopt;
  }
  return usable;
}

std::map<std::string, FileEntry> fileMapOf(const util::JsonValue& files) {
  std::map<std::string, FileEntry> usable;
  if (!files.IsObject()) return usable;
  for (const auto& m : files.GetObject()) {
    std::string path(m.name.GetString(), m.name.GetStringLength());
    if (!SafeRel(path)) continue;
    // An unusable entry is skipped without losing the others. If a path occurs twice, the first
    // usable entry stays, whereas readHaveMap lets the last one win.
    if (auto entry = usableEntry(m.value)) usable.emplace(std::move(path), std::move(*entry));
  }
  return usable;
}

HaveMap readHaveMap(std::string_view bytes) {
  HaveMap have;
  auto map = util::JsonParseObject(bytes);
  if (!map) return have;
  for (auto& m : map->GetObject()) {
    std::string path(m.name.GetString(), m.name.GetStringLength());
    auto digest = util::JsonStringOf(m.value);
    // A value that is not a string keeps its path with no digest; haveMapJson writes that as null,
    // so the path survives a round trip.
    have[path] = digest ? std::optional<std::string>(*digest) : std::nullopt;
  }
  return have;
}

std::string haveMapJson(const HaveMap& have) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [path, digest] : have) {
    writer.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
    if (digest) {
      writer.String(digest->data(), static_cast<rapidjson::SizeType>(digest->size()));
    } else {
      writer.Null();
    }
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::string> keptDownloadName(const FileEntry& entry) {
  // The digest becomes part of a file name, so its form is checked first.
  if (entry.size < kResumableSize || !util::KavroIsSHA256Hex(entry.sha)) return std::nullopt;
  return "kept-" + entry.sha + ".part";
}

bool isKeptDownloadFile(std::string_view name) {
  constexpr std::string_view kPrefix = "kept-", kPart = ".part";
  name = http::keptDownloadOf(name);
  if (!name.starts_with(kPrefix) || !name.ends_with(kPart)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kPart.size());
  // What remains must be a full digest, so "kept-.part" is refused.
  return util::KavroIsSHA256Hex(name);
}

bool placeVerified(const http::DownloadedFile& download, const std::string& dir, const std::string& path,
                   const FileEntry& entry) {
  // A mismatch ends here, before any folder is created or an older ".part" removed.
  if (download.path.empty() || download.bytes != entry.size || download.sha256 != entry.sha) return false;
  // The digest was made as the bytes were written; a file that has since lost or gained any is not them.
  if (platform::fileSize(download.path) != download.bytes) return false;
  std::string final = platform::joinPath(dir, path);
  // The ".part" file sits beside its target, so taking the final name is a rename within one
  // folder.
  std::string part = final + ".part";
  std::string folder = platform::directoryOf(final);
  platform::createDirectories(folder);
  platform::removeFile(part);
  // Downloads are placed one at a time on one worker: the ".part" name is its own, just cleared.
  if (!platform::moveFile(download.path, part, platform::MoveTarget::OwnedByCaller)) return false;
  // Without the flush, a power cut could leave an empty file under the verified name.
  if (!platform::syncFile(part) || !platform::renameReplacing(part, final)) return false;
  // The rename changed the folder's entries, which flushing the file does not cover.
  platform::syncDirectory(folder);
  return true;
}

}  // namespace warden
