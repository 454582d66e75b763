// The server's chunk answer completed from a small fixed codex. An answer that is not a JSON object
// passes unchanged; a completed one carries neither "codex" nor "nocodex", and every chunk it named
// in "nocodex" holds each of the codex's blocks, the server's own value where it sent one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "handler/chunk_json.h"
#include "util/json.h"

namespace {

const std::map<std::string, std::string, std::less<>> kCodex = {
    {"0,0", R"({"1,2,3":"stone","4,5,6":{"kind":"grass","h":2},"7,8,9":null})"},
    {"1,1", "{}"},
    {"2,2", "[1,2]"},  // a damaged shard entry: no blocks
    {"-1,5", R"({"0,0,0":"air"})"},
};

// Each chunk's blocks parsed once and lent, as the shard cache lends them.
std::optional<SharedJsonValue> blocksFor(const std::string& chunk) {
  static const std::map<std::string, SharedJson, std::less<>> parsed = [] {
    std::map<std::string, SharedJson, std::less<>> documents;
    for (const auto& [key, text] : kCodex) documents[key] = std::make_shared<JsonDocument>(*JsonParse(text));
    return documents;
  }();
  auto found = parsed.find(chunk);
  if (found == parsed.end()) return std::nullopt;
  return SharedJsonValue{found->second, found->second.get()};
}

// The completed chunk against the server's blocks (if it sent an object) and the codex's.
void checkChunk(const JsonValue* edits, const JsonValue* serverEdits, const std::string& chunk) {
  auto lent = blocksFor(chunk);
  const JsonValue* codex = lent ? lent->value : nullptr;
  if (!codex || !codex->IsObject() || codex->MemberCount() == 0) return;
  const JsonValue* out = edits ? JsonObject(*edits, chunk) : nullptr;
  if (!out) __builtin_trap();
  const JsonValue* server = serverEdits ? JsonObject(*serverEdits, chunk) : nullptr;
  for (const auto& block : codex->GetObject()) {
    std::string_view name(block.name.GetString(), block.name.GetStringLength());
    const JsonValue* value = JsonMember(*out, name);
    const JsonValue* sent = server ? JsonMember(*server, name) : nullptr;
    if (!value || JsonWrite(*value) != JsonWrite(sent ? *sent : block.value)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  ChunkAnswer result = completeChunkAnswer(body, blocksFor);
  auto answer = JsonParseObject(body);
  if (!answer) {
    if (result.body != body || result.codex) __builtin_trap();
    return 0;
  }
  auto codex = JsonString(*answer, "codex");
  if (result.codex != (codex ? std::optional<std::string>(*codex) : std::nullopt)) __builtin_trap();
  if (!codex && !answer->HasMember("nocodex")) {
    if (result.body != body) __builtin_trap();
    return 0;
  }
  auto page = JsonParseObject(result.body);
  if (!page || page->HasMember("codex") || page->HasMember("nocodex")) __builtin_trap();
  const JsonValue* nocodex = JsonArray(*answer, "nocodex");
  if (!nocodex) return 0;
  const JsonValue* edits = JsonObject(*page, "edits");
  const JsonValue* serverEdits = JsonObject(*answer, "edits");
  for (const auto& entry : nocodex->GetArray()) {
    if (auto chunk = JsonStringOf(entry)) checkChunk(edits, serverEdits, std::string(*chunk));
  }
  return 0;
}
