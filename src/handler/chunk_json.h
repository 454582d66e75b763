#pragma once
// The two rewrites of the chunk service: the page's request, marked with the chunks whose
// codex blocks this machine holds, and the server's answer, completed from the local codex.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace handler {

// The request body for the server, with "nocodex" (the held chunk keys, in request order) and
// "codex" (the local fingerprint); none when the service declines the request.
std::optional<std::string> chunkRequestBody(std::string_view body,
                                            const std::function<bool(const std::string&)>& hasShard,
                                            std::string_view fingerprint);

struct ChunkAnswer {
  std::string body;                  // what the page receives
  std::optional<std::string> codex;  // the server's fingerprint, when it named one
};

// Fills the codex blocks of every "nocodex" chunk into "edits" (the server's blocks win) and
// drops "codex" and "nocodex". An answer that is not such an object passes unchanged.
// blocksFor may be called from any thread.
using CodexBlocks = std::function<std::optional<util::SharedJsonValue>(const std::string& chunkKey)>;
ChunkAnswer completeChunkAnswer(std::string body, const CodexBlocks& blocksFor);

}  // namespace handler
