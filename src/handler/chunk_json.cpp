#include "handler/chunk_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace handler {

namespace {

using Allocator = util::JsonDocument::AllocatorType;
using Writer = util::JsonWriter;

void removeAll(util::JsonValue& object, const char* name) {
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

std::string_view textOf(const util::JsonValue::Member& member) {
  return {member.name.GetString(), member.name.GetStringLength()};
}

Name nameOf(const util::JsonValue::Member& member, rapidjson::SizeType index) {
  std::string_view text = textOf(member);
  uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min(text.size(), sizeof head));
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  return {head, text, index};
}

// One chunk of "nocodex": the local codex's blocks for it and, once the answer's "edits" reach
// it, the server's.
struct Chunk {
  std::string_view key;
  std::optional<util::SharedJsonValue> codex;
  const util::JsonValue* server = nullptr;  // the server's blocks, when it sent an object
  bool written = false;
};

// The chunks to complete, in "nocodex" order, each key once; they point into the parsed answer.
struct Completion {
  std::vector<Chunk> chunks;
  std::unordered_map<std::string_view, size_t> byKey;
  // Scratch space reused from chunk to chunk.
  std::vector<Name> serverNames;
  std::vector<Name> sorted;
  std::vector<char> sent;  // per codex block: the server sent a block of that name
};

void collectChunks(const util::JsonValue& nocodex, const CodexBlocks& blocksFor, Completion& c) {
  c.chunks.reserve(nocodex.Size());
  c.byKey.reserve(nocodex.Size());
  for (const auto& entry : nocodex.GetArray()) {
    auto key = util::JsonStringOf(entry);
    if (!key || !c.byKey.emplace(*key, c.chunks.size()).second) continue;
    auto codex = blocksFor(std::string(*key));
    if (codex && !(codex->value && codex->value->IsObject())) codex.reset();
    c.chunks.push_back({*key, std::move(codex)});
  }
}

void sortNames(const util::JsonValue& object, std::vector<Name>& sorted) {
  sorted.clear();
  rapidjson::SizeType index = 0;
  for (const auto& member : object.GetObject()) sorted.push_back(nameOf(member, index++));
  std::sort(sorted.begin(), sorted.end());
}

void writeKey(std::string_view key, Writer& w) { w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }

void writeMember(const util::JsonValue::Member& member, Writer& w) {
  writeKey(textOf(member), w);
  member.value.Accept(w);
}

// Marks each codex block whose name the server sent too, given the server's names. The smaller
// side is sorted and the other looked up in it, so a chunk costs n log m, m the smaller count.
void markSent(std::vector<Name>& server, const util::JsonValue& codex, Completion& c) {
  c.sent.assign(codex.MemberCount(), 0);
  if (server.size() <= codex.MemberCount()) {
    std::sort(server.begin(), server.end());
    rapidjson::SizeType index = 0;
    for (const auto& block : codex.GetObject()) {
      c.sent[index] = std::binary_search(server.begin(), server.end(), nameOf(block, index));
      ++index;
    }
  } else {
    sortNames(codex, c.sorted);
    for (const Name& name : server) {
      auto it = std::lower_bound(c.sorted.begin(), c.sorted.end(), name);
      for (; it != c.sorted.end() && !(name < *it); ++it) c.sent[it->index] = 1;
    }
  }
}

// The server's blocks of one chunk, then every local codex block under a name it did not send;
// a chunk with no blocks on either side is not written at all. The server's names are read for
// the lookup while they are written, and the codex blocks are written straight from the cached
// shard, never copied.
void writeChunk(Chunk& chunk, Completion& c, Writer& w) {
  chunk.written = true;
  const util::JsonValue* codex = chunk.codex ? chunk.codex->value : nullptr;
  if (codex && codex->MemberCount() == 0) codex = nullptr;
  if (!codex && !(chunk.server && chunk.server->MemberCount())) return;
  writeKey(chunk.key, w);
  w.StartObject();
  c.serverNames.clear();
  if (chunk.server) {
    rapidjson::SizeType index = 0;
    for (const auto& block : chunk.server->GetObject()) {
      writeMember(block, w);
      if (codex) c.serverNames.push_back(nameOf(block, index++));
    }
  }
  if (codex) {
    markSent(c.serverNames, *codex, c);
    for (size_t index = 0; index < c.sent.size(); ++index) {
      if (!c.sent[index]) writeMember(codex->MemberBegin()[index], w);
    }
  }
  w.EndObject();
}

// The answer's "edits" with every chunk completed in its place and the chunks the server did not
// send after them. The JSON layer reads the first of repeated names and the page's parser the
// last, so a chunk named twice keeps only its first; "edits" of another kind count as empty.
void writeEdits(const util::JsonValue* edits, Completion& c, Writer& w) {
  w.StartObject();
  if (edits && edits->IsObject()) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(edits->MemberCount());
    for (const auto& member : edits->GetObject()) {
      std::string_view key = textOf(member);
      if (!seen.insert(key).second) continue;
      auto planned = c.byKey.find(key);
      if (planned == c.byKey.end()) {
        writeMember(member, w);
        continue;
      }
      Chunk& chunk = c.chunks[planned->second];
      chunk.server = member.value.IsObject() ? &member.value : nullptr;
      writeChunk(chunk, c, w);
    }
  }
  for (auto& chunk : c.chunks) {
    if (!chunk.written) writeChunk(chunk, c, w);
  }
  w.EndObject();
}

// The answer without "codex" and "nocodex". With chunks to complete, its first "edits" is written
// completed (added at the end when it has none) and any later one dropped, so what the page gets
// names the completed things once.
std::string writeAnswer(const util::JsonDocument& answer, Completion* completion, size_t expectedSize) {
  rapidjson::StringBuffer buffer(nullptr, std::max<size_t>(expectedSize, 256));
  Writer w(buffer);
  w.StartObject();
  bool editsWritten = false;
  for (const auto& member : answer.GetObject()) {
    std::string_view name = textOf(member);
    if (name == "codex" || name == "nocodex") continue;
    if (completion && name == "edits") {
      if (!editsWritten) {
        writeKey(name, w);
        writeEdits(&member.value, *completion, w);
      }
      editsWritten = true;
      continue;
    }
    writeMember(member, w);
  }
  if (completion && !editsWritten) {
    writeKey("edits", w);
    writeEdits(nullptr, *completion, w);
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::optional<std::string> chunkRequestBody(std::string_view body,
                                            const std::function<bool(const std::string&)>& hasShard,
                                            std::string_view fingerprint) {
  // Whatever the page sent besides goes to the server as written, integers of any size included.
  auto request = util::JsonParseObject(body, util::JsonNumbers::Keep);
  if (!request) return std::nullopt;
  if (util::JsonString(*request, "op") != "chunks") return std::nullopt;
  const util::JsonValue* chunks = util::JsonArray(*request, "chunks");
  if (!chunks) return std::nullopt;
  Allocator& a = request->GetAllocator();
  util::JsonValue held(rapidjson::kArrayType);
  for (const auto& entry : chunks->GetArray()) {
    auto key = util::JsonStringOf(entry);
    if (key && hasShard(std::string(*key))) held.PushBack(util::JsonValue(entry, a), a);
  }
  if (held.Empty()) return std::nullopt;
  removeAll(*request, "nocodex");
  removeAll(*request, "codex");
  request->AddMember("nocodex", held, a);
  request->AddMember("codex",
                     util::JsonValue(fingerprint.data(), static_cast<rapidjson::SizeType>(fingerprint.size()), a), a);
  return util::JsonWrite(*request);
}

ChunkAnswer completeChunkAnswer(std::string body, const CodexBlocks& blocksFor) {
  ChunkAnswer result;
  auto parsed = util::JsonParseInPlace(body, util::JsonNumbers::Keep);
  if (!parsed || !parsed->document.IsObject()) {
    result.body = std::move(body);
    return result;
  }
  const util::JsonDocument& answer = parsed->document;
  auto codex = util::JsonString(answer, "codex");
  if (codex) result.codex = std::string(*codex);
  const util::JsonValue* nocodex = util::JsonArray(answer, "nocodex");
  if (!codex && !answer.HasMember("nocodex")) {
    result.body = std::move(body);
    return result;
  }
  Completion completion;  // lends the codex blocks until the answer is written
  if (nocodex) collectChunks(*nocodex, blocksFor, completion);
  // Room for the answer and a quarter more: the codex blocks filled in make it longer.
  result.body = writeAnswer(answer, nocodex ? &completion : nullptr, body.size() + body.size() / 4);
  return result;
}

}  // namespace handler
