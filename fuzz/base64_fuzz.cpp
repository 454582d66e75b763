#include <cstddef>
#include <cstdint>

#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = util::KavroBase64Decode(text);
  // Whatever decodes strictly must encode back to the very same text.
  if (bytes && util::KavroBase64Encode(*bytes) != text) __builtin_trap();
  return 0;
}
