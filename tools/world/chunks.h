#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.h"

namespace world {

// The world's chunks: codex blocks from its shards, and its own edits on top.
class Chunks {
 public:
  // Reads every shard under data/codex/ and edits.json (optional) of a world folder.
  std::optional<std::string> load(const std::string& worldFolder);

  // Answers an "/api/vox" request body: the HTTP status and the JSON answer.
  std::pair<int, std::string> answer(std::string_view body, const std::string& fingerprint) const;

 private:
  using Index = std::unordered_map<std::string, const util::JsonValue*>;
  std::optional<std::string> loadShard(const std::string& file);
  std::optional<std::string> loadEdits(const std::string& file);

  std::vector<std::unique_ptr<util::JsonDocument>> documents_;
  Index codex_;  // chunk key -> its codex "blocks" object
  Index edits_;  // chunk key -> the world's own blocks for it
};

}  // namespace world
