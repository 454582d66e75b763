#pragma once
// Which display system the window runs on. Pointer lock parks the cursor by warping it, which a
// Wayland client may not do; GTK 3 has no pointer-constraints or relative-pointer API, and the
// engine reads a locked pointer's movement from the events' coordinates. XWayland emulates the
// warp of a client that holds a grab with a hidden cursor (it confines the pointer and reads
// relative motion from the compositor), so on a Wayland session the window runs on X11 through
// XWayland, unless the user chose a backend with GDK_BACKEND or there is no X display.
#include <optional>
#include <string>

namespace platform {

struct DisplayEnvironment {
  std::optional<std::string> gdkBackend;      // GDK_BACKEND
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
  std::optional<std::string> x11Display;      // DISPLAY
};

// The GDK backends to allow, or none to leave GDK its own choice.
std::optional<std::string> allowedBackends(const DisplayEnvironment& environment);

// The process's own environment.
DisplayEnvironment displayEnvironment();

}  // namespace platform
