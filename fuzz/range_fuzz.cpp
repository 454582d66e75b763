// A Range header against a file size (the input's first 8 bytes). A partial answer lies inside the
// file; an empty file or a value that is not a single byte range gets the whole file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "handler/ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t fileSize = 0;
  std::memcpy(&fileSize, data, 8);
  if (data[0] & 1) fileSize &= 0xFFFF;  // small files half the time, so ranges meet their end
  std::string_view value(reinterpret_cast<const char*>(data) + 8, size - 8);
  handler::ByteRange range = handler::rangeFor(value, fileSize);
  switch (range.kind) {
    case handler::ByteRange::Kind::partial:
      if (range.start > range.end || range.end >= fileSize) __builtin_trap();
      if (contentRange(range, fileSize).find('/') == std::string::npos) __builtin_trap();
      break;
    case handler::ByteRange::Kind::whole:
      if (range.start != 0 || range.end != (fileSize == 0 ? 0 : fileSize - 1)) __builtin_trap();
      break;
    case handler::ByteRange::Kind::unsatisfiable:
      if (fileSize == 0 || !value.starts_with("bytes=")) __builtin_trap();
      break;
  }
  if (!value.starts_with("bytes=") && range.kind != handler::ByteRange::Kind::whole) __builtin_trap();
  return 0;
}
