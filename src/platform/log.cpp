/*
 * Passes each line to GLib with its length as the precision, because a string_view need not end in
 * a null byte.
 */
#include "platform/log.h"

#include <glib.h>

namespace platform {

void logEvent(std::string_view line) {
  g_log("Kavro", G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
}

void logWarning(std::string_view line) {
  g_log("Kavro", G_LOG_LEVEL_WARNING, "%.*s", static_cast<int>(line.size()), line.data());
}

void logCritical(std::string_view line) {
  g_log("Kavro", G_LOG_LEVEL_CRITICAL, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace platform
