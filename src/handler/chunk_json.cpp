#include "handler/chunk_json.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

using Allocator = JsonDocument::AllocatorType;

void removeAll(JsonValue& object, const char* name) {
  while (object.RemoveMember(name)) {
  }
}

// Codex documents whose values were moved into the answer; they must outlive its writing.
using Borrowed = std::vector<JsonDocument>;

std::string_view nameOf(const JsonValue::Member& member) {
  return {member.name.GetString(), member.name.GetStringLength()};
}

// Moves every codex block whose key the server did not send into `blocks`.
void addMissing(JsonValue& blocks, JsonDocument& codex, Allocator& a) {
  std::vector<std::string_view> sent;
  sent.reserve(blocks.MemberCount());
  for (const auto& block : blocks.GetObject()) sent.push_back(nameOf(block));
  std::sort(sent.begin(), sent.end());
  std::vector<JsonValue::Member*> missing;
  for (auto& block : codex.GetObject()) {
    if (!std::binary_search(sent.begin(), sent.end(), nameOf(block))) missing.push_back(&block);
  }
  // Only now is `blocks` changed: the names in `sent` point into it.
  for (JsonValue::Member* block : missing) blocks.AddMember(block->name, block->value, a);
}

// The server's blocks of one chunk, then every local codex block under a key it did not send.
JsonValue mergedBlocks(JsonValue* server, std::optional<JsonDocument> codex, Borrowed& borrowed, Allocator& a) {
  JsonValue blocks(rapidjson::kObjectType);
  bool fromServer = server && server->IsObject();
  if (fromServer) blocks.Swap(*server);
  if (!codex || !codex->IsObject() || codex->MemberCount() == 0) return blocks;
  borrowed.push_back(std::move(*codex));
  JsonDocument& local = borrowed.back();
  if (fromServer) {
    addMissing(blocks, local, a);
  } else {
    blocks.Swap(local);
  }
  return blocks;
}

// The JSON layer reads the first of repeated names and the page's parser the last, so what the
// page gets names the completed things once. Erasing keeps the order of the rest and never moves
// the members before the erased one, whose names `seen` holds.
void dropRepeatedNames(JsonValue& object) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(object.MemberCount());
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (seen.insert(nameOf(*it)).second) {
      ++it;
    } else {
      it = object.EraseMember(it);
    }
  }
}

void dropRepeated(JsonValue& object, std::string_view name) {
  bool first = true;
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (nameOf(*it) != name) {
      ++it;
    } else if (first) {
      first = false;
      ++it;
    } else {
      it = object.EraseMember(it);
    }
  }
}

// The answer's "edits" object, made one when it is missing or of another kind.
JsonValue& editsOf(JsonDocument& answer) {
  dropRepeated(answer, "edits");
  auto found = answer.FindMember("edits");
  if (found == answer.MemberEnd()) {
    answer.AddMember("edits", JsonValue(rapidjson::kObjectType), answer.GetAllocator());
    found = answer.FindMember("edits");
  } else if (!found->value.IsObject()) {
    found->value.SetObject();
  }
  dropRepeatedNames(found->value);
  return found->value;
}

void completeEdits(JsonValue& edits, const JsonValue& nocodex, const CodexBlocks& blocksFor, Borrowed& borrowed,
                   Allocator& a) {
  borrowed.reserve(nocodex.Size());
  for (const auto& entry : nocodex.GetArray()) {
    auto key = JsonStringOf(entry);
    if (!key) continue;
    std::string chunk(*key);
    auto own = edits.FindMember(JsonValue(rapidjson::StringRef(chunk.data(), chunk.size())));
    bool present = own != edits.MemberEnd();
    JsonValue blocks = mergedBlocks(present ? &own->value : nullptr, blocksFor(chunk), borrowed, a);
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
  request->AddMember("codex", JsonValue(fingerprint.data(), static_cast<rapidjson::SizeType>(fingerprint.size()), a),
                     a);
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
  Borrowed borrowed;  // codex documents lent to the answer, alive until it is written
  if (JsonArray(*answer, "nocodex")) {
    // Made before "nocodex" is looked up: adding "edits" may move the answer's members.
    JsonValue& edits = editsOf(*answer);
    completeEdits(edits, *JsonArray(*answer, "nocodex"), blocksFor, borrowed, answer->GetAllocator());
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
