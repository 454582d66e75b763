#pragma once
// The value of an answer's Content-Range, read strictly: "bytes FIRST-LAST/COMPLETE" (COMPLETE may
// be "*") for a part, "bytes */COMPLETE" for a 416. Anything else is none.
#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

struct ContentRange {
  std::optional<int64_t> first;  // none in the "*/COMPLETE" form
  std::optional<int64_t> last;
  std::optional<int64_t> complete;  // none when the server wrote "*"
};

std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace http
