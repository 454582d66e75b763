#include "handler/chunk_json.h"

#include <unordered_set>

namespace {

using Allocator = JsonDocument::AllocatorType;

void removeAll(JsonValue& object, const char* name) {
  while (object.RemoveMember(name)) {
  }
}

// The server's blocks of one chunk, then every local codex block under a key it did not send.
JsonValue mergedBlocks(JsonValue* server, const std::optional<JsonDocument>& codex, Allocator& a) {
  JsonValue blocks(rapidjson::kObjectType);
  std::unordered_set<std::string> sent;
  if (server && server->IsObject()) {
    blocks.Swap(*server);
    for (const auto& block : blocks.GetObject()) sent.emplace(block.name.GetString(), block.name.GetStringLength());
  }
  if (codex && codex->IsObject()) {
    for (const auto& block : codex->GetObject()) {
      if (sent.count(std::string(block.name.GetString(), block.name.GetStringLength()))) continue;
      blocks.AddMember(JsonValue(block.name, a), JsonValue(block.value, a), a);
    }
  }
  return blocks;
}

// The answer's "edits" object, made one when it is missing or of another kind.
JsonValue& editsOf(JsonDocument& answer) {
  auto found = answer.FindMember("edits");
  if (found == answer.MemberEnd()) {
    answer.AddMember("edits", JsonValue(rapidjson::kObjectType), answer.GetAllocator());
    found = answer.FindMember("edits");
  } else if (!found->value.IsObject()) {
    found->value.SetObject();
  }
  return found->value;
}

void completeEdits(JsonValue& edits, const JsonValue& nocodex, const CodexBlocks& blocksFor, Allocator& a) {
  for (const auto& entry : nocodex.GetArray()) {
    auto key = JsonStringOf(entry);
    if (!key) continue;
    std::string chunk(*key);
    auto own = edits.FindMember(JsonValue(rapidjson::StringRef(chunk.data(), chunk.size())));
    bool present = own != edits.MemberEnd();
    JsonValue blocks = mergedBlocks(present ? &own->value : nullptr, blocksFor(chunk), a);
    if (blocks.MemberCount() == 0) {
      if (present) edits.RemoveMember(own);
    } else if (present) {
      own->value.Swap(blocks);
    } else {
      edits.AddMember(JsonValue(chunk.c_str(), static_cast<rapidjson::SizeType>(chunk.size()), a), blocks, a);
    }
  }
}

}  // namespace

std::optional<std::string> chunkRequestBody(std::string_view body,
                                            const std::function<bool(const std::string&)>& hasShard,
                                            std::string_view fingerprint) {
  auto request = JsonParseObject(body);
  if (!request) return std::nullopt;
  if (JsonString(*request, "op") != "chunks") return std::nullopt;
  const JsonValue* chunks = JsonArray(*request, "chunks");
  if (!chunks) return std::nullopt;
  Allocator& a = request->GetAllocator();
  JsonValue held(rapidjson::kArrayType);
  for (const auto& entry : chunks->GetArray()) {
    auto key = JsonStringOf(entry);
    if (key && hasShard(std::string(*key))) held.PushBack(JsonValue(entry, a), a);
  }
  if (held.Empty()) return std::nullopt;
  removeAll(*request, "nocodex");
  removeAll(*request, "codex");
  request->AddMember("nocodex", held, a);
  request->AddMember("codex", JsonValue(fingerprint.data(), static_cast<rapidjson::SizeType>(fingerprint.size()), a), a);
  return JsonWrite(*request);
}

ChunkAnswer completeChunkAnswer(std::string body, const CodexBlocks& blocksFor) {
  ChunkAnswer result;
  auto answer = JsonParseObject(body);
  if (!answer) {
    result.body = std::move(body);
    return result;
  }
  auto codex = JsonString(*answer, "codex");
  if (codex) result.codex = std::string(*codex);
  if (JsonArray(*answer, "nocodex")) {
    // Made before "nocodex" is looked up: adding "edits" may move the answer's members.
    JsonValue& edits = editsOf(*answer);
    completeEdits(edits, *JsonArray(*answer, "nocodex"), blocksFor, answer->GetAllocator());
  }
  if (!codex && !answer->HasMember("nocodex")) {
    result.body = std::move(body);
    return result;
  }
  removeAll(*answer, "codex");
  removeAll(*answer, "nocodex");
  result.body = JsonWrite(*answer);
  return result;
}
