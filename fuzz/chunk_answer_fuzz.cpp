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
std::optional<util::SharedJsonValue> blocksFor(const std::string& chunk) {
  static const std::map<std::string, util::SharedJson, std::less<>> parsed = [] {
    std::map<std::string, util::SharedJson, std::less<>> documents;
    for (const auto& [key, text] : kCodex)
      documents[key] = std::make_shared<util::JsonDocument>(*util::JsonParse(text));
    return documents;
  }();
  auto found = parsed.find(chunk);
  if (found == parsed.end()) return std::nullopt;
  return util::SharedJsonValue{found->second, found->second.get()};
}

// The completed chunk against the server's blocks (if it sent an object) and the codex's.
void checkChunk(const util::JsonValue* edits, const util::JsonValue* serverEdits, const std::string& chunk) {
  auto lent = blocksFor(chunk);
  const util::JsonValue* codex = lent ? lent->value : nullptr;
  if (!codex || !codex->IsObject() || codex->MemberCount() == 0) return;
  const util::JsonValue* out = edits ? util::JsonObject(*edits, chunk) : nullptr;
  if (!out) __builtin_trap();
  const util::JsonValue* server = serverEdits ? util::JsonObject(*serverEdits, chunk) : nullptr;
  for (const auto& block : codex->GetObject()) {
    std::string_view name(block.name.GetString(), block.name.GetStringLength());
    const util::JsonValue* value = util::JsonMember(*out, name);
    const util::JsonValue* sent = server ? util::JsonMember(*server, name) : nullptr;
    if (!value || util::JsonWrite(*value) != util::JsonWrite(sent ? *sent : block.value)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  handler::ChunkAnswer result = handler::completeChunkAnswer(body, blocksFor);
  auto answer = util::JsonParseObject(body);
  if (!answer) {
    if (result.body != body || result.codex) __builtin_trap();
    return 0;
  }
  auto codex = util::JsonString(*answer, "codex");
  if (result.codex != (codex ? std::optional<std::string>(*codex) : std::nullopt)) __builtin_trap();
  if (!codex && !answer->HasMember("nocodex")) {
    if (result.body != body) __builtin_trap();
    return 0;
  }
  auto page = util::JsonParseObject(result.body);
  if (!page || page->HasMember("codex") || page->HasMember("nocodex")) __builtin_trap();
  const util::JsonValue* nocodex = util::JsonArray(*answer, "nocodex");
  if (!nocodex) return 0;
  const util::JsonValue* edits = util::JsonObject(*page, "edits");
  const util::JsonValue* serverEdits = util::JsonObject(*answer, "edits");
  for (const auto& entry : nocodex->GetArray()) {
    if (auto chunk = util::JsonStringOf(entry)) checkChunk(edits, serverEdits, std::string(*chunk));
  }
  return 0;
}
