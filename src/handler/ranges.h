#pragma once
// What a local file answer holds: one byte range at most, and a content type by extension.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace handler {

struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  uint64_t start = 0;
  uint64_t end = 0;  // last byte, included; 0 for an empty file
};

// The answer to a Range header value (none when the request had none) for a file of `size`
// bytes. Only "bytes=A-B" with either number left out is understood; anything else is ignored.
ByteRange rangeFor(std::optional<std::string_view> value, uint64_t size);

// "Content-Range" of a partial answer and of a 416.
std::string contentRange(const ByteRange& range, uint64_t size);
std::string unsatisfiableRange(uint64_t size);

// By the file name's extension, without regard to case; "application/octet-stream" otherwise.
std::string contentTypeFor(std::string_view path);

}  // namespace handler
