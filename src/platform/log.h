#pragma once
// The program's event lines: debug messages in the log domain "Kavro", silent by default and
// shown with G_MESSAGES_DEBUG=Kavro.
#include <string_view>

namespace platform {

void logEvent(std::string_view line);
// Something the player may need to know, as a warning in the log domain "Kavro".
void logWarning(std::string_view line);
// A failure the program cannot go on from, as a critical message in the log domain "Kavro".
void logCritical(std::string_view line);

}  // namespace platform
