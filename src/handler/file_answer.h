#pragma once
// The head of a local file's answer, decided from its size and the page's Range header alone.
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/session.h"

namespace handler {

struct FileAnswer {
  int status = 200;       // 200, 206 or 416
  util::Headers headers;  // a 416 has only "Content-Range"; its "Content-Length" comes with the answer
  uint64_t start = 0;     // the body's first byte in the file
  uint64_t length = 0;    // "Content-Length" of a 200 or 206; 0 for a 416
};

// The answer for a file of `size` bytes at `path` (its extension gives the type), asked for with
// that Range header value (none when the request had none).
FileAnswer fileAnswer(std::string_view path, std::optional<std::string_view> range, uint64_t size);

}  // namespace handler
