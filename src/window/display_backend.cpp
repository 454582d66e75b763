/*
 * Picks the GDK backend from environment variables and what the compositor offers.
 * displayEnvironment leaves compositorLocksPointers false, so a caller fills it in before asking
 * allowedBackends.
 */
#include "window/display_backend.h"

#include <glib.h>

namespace window {
namespace {

// A variable set to an empty string counts as unset.
bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

std::optional<std::string> variable(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

bool waylandSession(const DisplayEnvironment& environment) {
  return set(environment.waylandDisplay) || environment.sessionType == "wayland";
}

std::optional<std::string> allowedBackends(const DisplayEnvironment& environment) {
  if (set(environment.gdkBackend) || !waylandSession(environment)) return std::nullopt;
  if (environment.compositorLocksPointers) return "wayland";
  // Without DISPLAY there is no XWayland to fall back on. With DISPLAY ":0" and no pointer
  // protocols, the answer is "x11".
  if (!set(environment.x11Display)) return std::nullopt;
  return "x11";
}

DisplayEnvironment displayEnvironment() {
  return {variable("GDK_BACKEND"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
}

}  // namespace window
