// The page's chunk request rewritten for the server. A rewritten body names, in "nocodex", exactly
// the requested chunks whose shard is held, in request order, and the local fingerprint once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "handler/chunk_json.h"
#include "util/json.h"
#include "warden/paths.h"

namespace {

constexpr std::string_view kFingerprint = "c0dex-fp";

// Held: the shards around the origin.
bool hasShard(const std::string& chunk) {
  auto shard = warden::shardFor(chunk);
  return shard && (*shard == "codex/codex_0_0.json.gz" || *shard == "codex/codex_-1_0.json.gz");
}

size_t membersNamed(const util::JsonValue& object, std::string_view name) {
  size_t count = 0;
  for (const auto& m : object.GetObject())
    count += std::string_view(m.name.GetString(), m.name.GetStringLength()) == name;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto rewritten = handler::chunkRequestBody(body, hasShard, kFingerprint);
  if (!rewritten) return 0;
  auto request = util::JsonParseObject(body);
  auto sent = util::JsonParseObject(*rewritten);
  if (!request || !sent) __builtin_trap();
  if (util::JsonString(*sent, "op") != "chunks" || util::JsonString(*sent, "codex") != kFingerprint) __builtin_trap();
  if (membersNamed(*sent, "codex") != 1 || membersNamed(*sent, "nocodex") != 1) __builtin_trap();
  std::vector<std::string> expected;
  for (const auto& entry : util::JsonArray(*request, "chunks")->GetArray()) {
    auto key = util::JsonStringOf(entry);
    if (key && hasShard(std::string(*key))) expected.emplace_back(*key);
  }
  const util::JsonValue* nocodex = util::JsonArray(*sent, "nocodex");
  if (!nocodex || nocodex->Size() != expected.size() || expected.empty()) __builtin_trap();
  for (rapidjson::SizeType i = 0; i < nocodex->Size(); ++i) {
    if (util::JsonStringOf((*nocodex)[i]) != expected[i]) __builtin_trap();
  }
  return 0;
}
