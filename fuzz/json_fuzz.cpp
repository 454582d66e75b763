// JSON as every reader of network and disk documents parses it. Whatever parses nests no deeper
// than the limit, writes as text that parses again, and writes the same text the second time; the
// in-place parse accepts exactly the same documents and reads them the same. A document parsed to
// be passed on (integers kept as written) is accepted alike, and its text is as stable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace {

// The deepest nesting of arrays and objects, walked without recursion.
size_t depthOf(const util::JsonValue& root) {
  size_t deepest = 0;
  std::vector<std::pair<const util::JsonValue*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->IsArray()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& element : value->GetArray()) pending.emplace_back(&element, depth + 1);
    } else if (value->IsObject()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& member : value->GetObject()) pending.emplace_back(&member.value, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = util::JsonParse(bytes);
  auto inPlace = util::JsonParseInPlace(bytes);
  if (parsed.has_value() != inPlace.has_value()) __builtin_trap();
  if (!parsed) return 0;
  if (depthOf(*parsed) > util::kJsonMaxDepth) __builtin_trap();
  std::string text = util::JsonWrite(*parsed);
  if (util::JsonWrite(inPlace->document) != text) __builtin_trap();
  auto again = util::JsonParse(text);
  if (!again || util::JsonWrite(*again) != text) __builtin_trap();

  auto kept = util::JsonParse(bytes, util::JsonNumbers::Keep);
  auto keptInPlace = util::JsonParseInPlace(bytes, util::JsonNumbers::Keep);
  if (!kept || !keptInPlace) __builtin_trap();
  std::string keptText = util::JsonWrite(*kept);
  if (util::JsonWrite(keptInPlace->document) != keptText) __builtin_trap();
  auto keptAgain = util::JsonParse(keptText, util::JsonNumbers::Keep);
  if (!keptAgain || util::JsonWrite(*keptAgain) != keptText) __builtin_trap();
  // Read, the kept text is the same document as the original read.
  auto keptRead = util::JsonParse(keptText);
  if (!keptRead || util::JsonWrite(*keptRead) != text) __builtin_trap();
  return 0;
}
