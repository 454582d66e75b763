/*
 * Measures and escapes UTF-8 text through GLib, holding nothing between calls.
 */
#include "platform/text.h"

#include <glib.h>

namespace platform {

std::optional<size_t> utf16Length(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  size_t units = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    // A character above U+FFFF takes a surrogate pair: "a" followed by U+1F600 gives 1 + 2 = 3.
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::string htmlEscape(std::string_view text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

}  // namespace platform
