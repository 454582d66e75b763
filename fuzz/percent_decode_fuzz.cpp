/*
 * Feeds arbitrary bytes to the percent decoder and the URL parser, and traps when decoded text is
 * not valid UTF-8.
 */
#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = platform::percentDecode(text);
  if (decoded && !g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr)) __builtin_trap();
  platform::parseUrl(text);
  return 0;
}
