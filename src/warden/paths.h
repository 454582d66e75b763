#pragma once
// Plain rules about data paths, chunk keys and sizes; no state, callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace warden {

// A data path the warden may keep on disk: relative, 1 to 400 UTF-16 units, no "\", no empty,
// "." or ".." component, under packs/, soundtrack/, tex/ or codex/.
bool SafeRel(std::string_view value);

// The local file path for a request path, before the have map is consulted: percent-decoded,
// slashes trimmed, under packs/, soundtrack/ or tex/, never packs/index.json or packs/logic.json.
std::optional<std::string> localDataPathFor(std::string_view requestPath);

// "codex/codex_<sx>_<sz>.json.gz" for a chunk key "x,z" (32 x 32 chunks a shard, floor division).
std::optional<std::string> shardFor(std::string_view chunkKey);

// "/kavro-data/" + the data path with each component percent-encoded.
std::string downloadPathFor(std::string_view dataPath);

// "1.2 GB", "150 MB", "3 KB" (decimal units, at least 1 KB).
std::string sizeText(int64_t bytes);

}  // namespace warden
