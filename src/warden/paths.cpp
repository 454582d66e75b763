/*
 * Checks and builds the path and size strings used for the data files, by string work alone.
 * SafeRel and localDataPathFor decide which paths are accepted, and shardFor and downloadPathFor
 * derive a shard's file path and a request path. A refused input gives false or none. Chunk
 * coordinates are first checked by validPart, then read by partValue and divided by floorDiv32.
 */
#include "warden/paths.h"

#include <cinttypes>
#include <cstdio>

#include "platform/text.h"
#include "platform/url.h"
#include "util/decimal.h"

namespace warden {

namespace {

bool startsWithAny(std::string_view value, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (value.starts_with(prefix)) return true;
  }
  return false;
}

// The value of a chunk key part: its leading run of an optional "-" and digits, else 0.
int64_t partValue(std::string_view part) {
  // Reading stops at the first other character, so "12-3" gives 12 and "-" gives 0. validPart has
  // already capped the part at 8 characters, which keeps the sum far from overflow.
  size_t i = part.starts_with('-') ? 1 : 0;
  int64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) value = value * 10 + (part[i] - '0');
  return part.starts_with('-') ? -value : value;
}

bool validPart(std::string_view part) {
  if (part.empty() || part.size() > 8) return false;
  return part.find_first_not_of("-0123456789") == std::string_view::npos;
}

// Plain division rounds toward zero and would put chunks -1 and 1 in the same shard. Here -32
// gives -(63 / 32) = -1 and -33 gives -(64 / 32) = -2.
int64_t floorDiv32(int64_t v) { return v >= 0 ? v / 32 : -((-v + 31) / 32); }

}  // namespace

bool SafeRel(std::string_view value) {
  auto units = platform::utf16Length(value);
  if (!units || *units < 1 || *units > 400) return false;
  if (value.starts_with('/')) return false;
  if (value.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = value.find('/', start);
    // Without a further slash the length is npos, so the last component runs to the end. A
    // trailing slash leaves an empty component, which is refused.
    std::string_view component = value.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return startsWithAny(value, {"packs/", "soundtrack/", "tex/", "codex/"});
}

std::optional<std::string> localDataPathFor(std::string_view requestPath) {
  // A failed decode becomes an empty string, which the next test answers with none, as it does a
  // path of slashes alone.
  std::string path = platform::percentDecode(requestPath).value_or(std::string());
  size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  path = path.substr(first, path.find_last_not_of('/') - first + 1);
  if (!startsWithAny(path, {"packs/", "soundtrack/", "tex/"})) return std::nullopt;
  if (path == "packs/index.json" || path == "packs/logic.json") return std::nullopt;
  return path;
}

std::optional<std::string> shardFor(std::string_view chunkKey) {
  size_t comma = chunkKey.find(',');
  if (comma == std::string_view::npos || chunkKey.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  std::string_view xPart = chunkKey.substr(0, comma);
  std::string_view zPart = chunkKey.substr(comma + 1);
  if (!validPart(xPart) || !validPart(zPart)) return std::nullopt;
  char path[64];
  // For example, "-1,40" gives codex/codex_-1_1.json.gz.
  std::snprintf(path, sizeof path, "codex/codex_%" PRId64 "_%" PRId64 ".json.gz", floorDiv32(partValue(xPart)),
                floorDiv32(partValue(zPart)));
  return std::string(path);
}

std::string downloadPathFor(std::string_view dataPath) {
  std::string path = "/kavro-data/";
  size_t start = 0;
  for (;;) {
    size_t slash = dataPath.find('/', start);
    path += platform::percentEncodePathComponent(
        dataPath.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return path;
    path += '/';
    start = slash + 1;
  }
}

std::string sizeText(int64_t bytes) {
  double n = static_cast<double>(bytes);
  if (n >= 1e9) return util::KavroDecimal(n / 1e9, 1) + " GB";
  if (n >= 1e6) return util::KavroDecimal(n / 1e6, 0) + " MB";
  // The floor of 1 makes 400 bytes read "1 KB" instead of a fraction.
  return util::KavroDecimal(std::max(n / 1000.0, 1.0), 0) + " KB";
}

}  // namespace warden
