#pragma once
// Which display system the window runs on. On a Wayland session whose compositor offers the
// pointer-constraints and relative-pointer protocols, the window runs natively on Wayland, and
// pointer lock is the web engine's own, which uses them. Where the compositor lacks them (the
// X11 way of parking the cursor, a warp, is not a Wayland client's to make), the window runs on
// X11 through XWayland, which emulates that warp; unless the user chose a backend with
// GDK_BACKEND or there is no X display.
#include <optional>
#include <string>

namespace window {

struct DisplayEnvironment {
  std::optional<std::string> gdkBackend;      // GDK_BACKEND
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
  std::optional<std::string> x11Display;      // DISPLAY
  bool compositorLocksPointers = false;       // the Wayland compositor offers both protocols
};

// Whether this is a Wayland session (whatever GDK_BACKEND says).
bool waylandSession(const DisplayEnvironment& environment);

// The GDK backends to allow, or none to leave GDK its own choice.
std::optional<std::string> allowedBackends(const DisplayEnvironment& environment);

// The process's own environment (without asking the compositor).
DisplayEnvironment displayEnvironment();

}  // namespace window
