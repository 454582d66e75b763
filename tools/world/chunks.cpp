/*
 * Indexes a world's blocks by chunk key, from gzipped JSON shards and an optional edits file, and
 * answers JSON requests for chosen chunks. load() parses each document, keeps it in documents_ and
 * stores pointers into it in codex_ and edits_. answer() copies the codex blocks of a requested
 * chunk, unless the client says it has them, and lays the edits over that copy, so the loaded
 * documents stay unchanged. Loading reports an error as text and success as nullopt; a malformed
 * request gets status 400.
 */
#include "chunks.h"

#include <filesystem>
#include <unordered_set>

#include "fileio.h"
#include "util/gunzip.h"

namespace world {
namespace {

// StringRef keeps a pointer to the text without copying it, so why has to last until JsonWrite has
// run.
std::pair<int, std::string> Refused(const char* why) {
  util::JsonDocument error(rapidjson::kObjectType);
  error.AddMember("error", rapidjson::StringRef(why), error.GetAllocator());
  return {400, util::JsonWrite(error)};
}

// Puts every block of `from` into `into`, replacing blocks with the same key.
void Overlay(util::JsonValue& into, const util::JsonValue& from, util::JsonDocument::AllocatorType& a) {
  for (auto& block : from.GetObject()) {
    auto it = into.FindMember(block.name);
    if (it != into.MemberEnd()) {
      // Both branches copy through the target's allocator, because the source belongs to a loaded
      // document that later answers read again.
      it->value.CopyFrom(block.value, a);
    } else {
      into.AddMember(util::JsonValue(block.name, a), util::JsonValue(block.value, a), a);
    }
  }
}

}  // namespace

std::optional<std::string> Chunks::load(const std::string& worldFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path codex = fs::path(worldFolder) / "data" / "codex";
  // A world without a codex folder is accepted and simply has no codex blocks.
  if (fs::is_directory(codex, ec)) {
    for (const auto& entry : fs::directory_iterator(codex, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !name.ends_with(".json.gz")) continue;
      // The first bad shard ends the load with its error; edits.json is then not read.
      if (auto error = loadShard(entry.path().string())) return error;
    }
    if (ec) return "cannot list " + codex.string();
  }
  std::string edits = worldFolder + "/edits.json";
  if (IsRegularFile(edits)) return loadEdits(edits);
  return std::nullopt;
}

std::optional<std::string> Chunks::loadShard(const std::string& file) {
  auto gz = ReadFile(file);
  if (!gz) return "cannot read " + file;
  auto json = util::KavroGunzip(*gz);
  if (!json) return file + " is not a gzip file";
  auto doc = util::JsonParseObject(*json);
  if (!doc) return file + " is not a JSON object";
  // The indexes point into this document's memory, so it has to live as long as they do. Holding
  // it by unique_ptr keeps its address fixed when the vector grows.
  documents_.push_back(std::make_unique<util::JsonDocument>(std::move(*doc)));
  for (const auto& chunk : documents_.back()->GetObject()) {
    if (const util::JsonValue* blocks = util::JsonObject(chunk.value, "blocks")) {
      // A key met again in a later shard points at the later blocks.
      codex_[std::string(chunk.name.GetString(), chunk.name.GetStringLength())] = blocks;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Chunks::loadEdits(const std::string& file) {
  auto text = ReadFile(file);
  auto doc = text ? util::JsonParseObject(*text) : std::nullopt;
  if (!doc) return file + " is not a JSON object";
  documents_.push_back(std::make_unique<util::JsonDocument>(std::move(*doc)));
  for (const auto& chunk : documents_.back()->GetObject()) {
    if (const util::JsonValue* blocks = util::JsonObject(chunk.value, "blocks")) {
      edits_[std::string(chunk.name.GetString(), chunk.name.GetStringLength())] = blocks;
    }
  }
  return std::nullopt;
}

std::pair<int, std::string> Chunks::answer(std::string_view body, const std::string& fingerprint) const {
  auto request = util::JsonParseObject(body);
  if (!request) return Refused("the body is not a JSON object");
  if (util::JsonString(*request, "op") != "chunks") return Refused("op must be \"chunks\"");
  const util::JsonValue* chunks = util::JsonArray(*request, "chunks");
  if (!chunks) return Refused("chunks must be an array");

  // Codex blocks are left out only for a client that holds the same codex.
  std::unordered_set<std::string> leaveOut;
  auto theirs = util::JsonString(*request, "codex");
  // The list counts only when both fingerprints are equal and ours is not empty. Otherwise the
  // chunks are answered in full, since the client's codex may differ.
  if (const util::JsonValue* nocodex = util::JsonArray(*request, "nocodex");
      nocodex && theirs && !fingerprint.empty() && *theirs == fingerprint) {
    for (const auto& key : nocodex->GetArray()) {
      if (auto k = util::JsonStringOf(key)) leaveOut.emplace(*k);
    }
  }

  util::JsonDocument answer(rapidjson::kObjectType);
  auto& a = answer.GetAllocator();
  util::JsonValue edits(rapidjson::kObjectType);
  util::JsonValue leftOut(rapidjson::kArrayType);
  std::unordered_set<std::string> seen;
  for (const auto& entry : chunks->GetArray()) {
    auto k = util::JsonStringOf(entry);
    // Skips entries that are not strings, and repeats: AddMember does not look for an existing
    // name, so a repeated key would appear twice in the answer.
    if (!k || !seen.emplace(*k).second) continue;
    std::string key(*k);
    util::JsonValue blocks(rapidjson::kObjectType);
    if (leaveOut.count(key)) {
      leftOut.PushBack(util::JsonValue(key.c_str(), a), a);
    } else if (auto it = codex_.find(key); it != codex_.end()) {
      blocks.CopyFrom(*it->second, a);
    }
    // Edits are added even when the codex part was left out, since the client's codex does not
    // hold them.
    if (auto it = edits_.find(key); it != edits_.end()) Overlay(blocks, *it->second, a);
    // A chunk with no blocks to send gets no member here.
    if (blocks.MemberCount() > 0) edits.AddMember(util::JsonValue(key.c_str(), a), blocks, a);
  }
  answer.AddMember("codex", util::JsonValue(fingerprint.c_str(), a), a);
  answer.AddMember("edits", edits, a);
  answer.AddMember("nocodex", leftOut, a);
  return {200, util::JsonWrite(answer)};
}

}  // namespace world
