#include "handler/chunk_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

using Allocator = JsonDocument::AllocatorType;

void removeAll(JsonValue& object, const char* name) {
  while (object.RemoveMember(name)) {
  }
}

// A block name with its first eight bytes as a number, so that most comparisons are one integer
// comparison; the order is still the names' byte order.
struct Name {
  uint64_t head;
  std::string_view text;
  rapidjson::SizeType index;  // the member's place in its object

  bool operator<(const Name& other) const { return head != other.head ? head < other.head : text < other.text; }
};

Name nameOf(const JsonValue::Member& member, rapidjson::SizeType index) {
  std::string_view text(member.name.GetString(), member.name.GetStringLength());
  uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min(text.size(), sizeof head));
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  return {head, text, index};
}

// What completing one answer holds on to: the codex documents whose values were moved into the
// answer (they must outlive its writing) and scratch space reused from chunk to chunk.
struct Completion {
  std::vector<JsonDocument> borrowed;
  std::vector<Name> sorted;
  std::vector<char> sent;  // per codex block: the server sent a block of that name
};

void sortNames(const JsonValue& object, std::vector<Name>& sorted) {
  sorted.clear();
  rapidjson::SizeType index = 0;
  for (const auto& member : object.GetObject()) sorted.push_back(nameOf(member, index++));
  std::sort(sorted.begin(), sorted.end());
}

// Moves every codex block whose key the server did not send into `blocks`. The smaller side is
// sorted and the other looked up in it, so a chunk costs n log m, m the smaller count.
void addMissing(JsonValue& blocks, JsonValue& codex, Completion& c, Allocator& a) {
  c.sent.assign(codex.MemberCount(), 0);
  rapidjson::SizeType index = 0;
  if (blocks.MemberCount() <= codex.MemberCount()) {
    sortNames(blocks, c.sorted);
    for (const auto& block : codex.GetObject()) {
      c.sent[index] = std::binary_search(c.sorted.begin(), c.sorted.end(), nameOf(block, index));
      ++index;
    }
  } else {
    sortNames(codex, c.sorted);
    for (const auto& block : blocks.GetObject()) {
      Name name = nameOf(block, index++);
      auto it = std::lower_bound(c.sorted.begin(), c.sorted.end(), name);
      for (; it != c.sorted.end() && !(name < *it); ++it) c.sent[it->index] = 1;
    }
  }
  // Only now is `blocks` changed: the sorted names may point into it.
  for (index = 0; index < c.sent.size(); ++index) {
    auto& block = codex.MemberBegin()[index];
    if (!c.sent[index]) blocks.AddMember(block.name, block.value, a);
  }
}

// The server's blocks of one chunk, then every local codex block under a key it did not send.
JsonValue mergedBlocks(JsonValue* server, std::optional<JsonDocument> codex, Completion& completion, Allocator& a) {
  JsonValue blocks(rapidjson::kObjectType);
  bool fromServer = server && server->IsObject();
  if (fromServer) blocks.Swap(*server);
  if (!codex || !codex->IsObject() || codex->MemberCount() == 0) return blocks;
  completion.borrowed.push_back(std::move(*codex));
  JsonDocument& local = completion.borrowed.back();
  if (fromServer) {
    addMissing(blocks, local, completion, a);
  } else {
    blocks.Swap(local);
  }
  return blocks;
}

// The JSON layer reads the first of repeated names and the page's parser the last, so what the
// page gets names the completed things once. Erasing keeps the order of the rest and never moves
// the members before the erased one, whose names `seen` holds.
std::string_view textOf(const JsonValue::Member& member) {
  return {member.name.GetString(), member.name.GetStringLength()};
}

void dropRepeatedNames(JsonValue& object) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(object.MemberCount());
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (seen.insert(textOf(*it)).second) {
      ++it;
    } else {
      it = object.EraseMember(it);
    }
  }
}

void dropRepeated(JsonValue& object, std::string_view name) {
  bool first = true;
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (textOf(*it) != name) {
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

void completeEdits(JsonValue& edits, const JsonValue& nocodex, const CodexBlocks& blocksFor, Completion& completion,
                   Allocator& a) {
  completion.borrowed.reserve(nocodex.Size());
  for (const auto& entry : nocodex.GetArray()) {
    auto key = JsonStringOf(entry);
    if (!key) continue;
    std::string chunk(*key);
    auto own = edits.FindMember(JsonValue(rapidjson::StringRef(chunk.data(), chunk.size())));
    bool present = own != edits.MemberEnd();
    JsonValue blocks = mergedBlocks(present ? &own->value : nullptr, blocksFor(chunk), completion, a);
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
  auto parsed = JsonParseInPlace(body);
  if (!parsed || !parsed->document.IsObject()) {
    result.body = std::move(body);
    return result;
  }
  JsonDocument& answer = parsed->document;
  auto codex = JsonString(answer, "codex");
  if (codex) result.codex = std::string(*codex);
  Completion completion;  // alive until the answer is written
  if (JsonArray(answer, "nocodex")) {
    // Made before "nocodex" is looked up: adding "edits" may move the answer's members.
    JsonValue& edits = editsOf(answer);
    completeEdits(edits, *JsonArray(answer, "nocodex"), blocksFor, completion, answer.GetAllocator());
  }
  if (!codex && !answer.HasMember("nocodex")) {
    result.body = std::move(body);
    return result;
  }
  removeAll(answer, "codex");
  removeAll(answer, "nocodex");
  // Room for the answer and a quarter more: the codex blocks filled in make it longer.
  result.body = JsonWrite(answer, body.size() + body.size() / 4);
  return result;
}
