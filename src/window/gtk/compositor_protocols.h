#pragma once
// What the Wayland compositor offers, asked before GTK connects.

namespace window {

// Whether the compositor named by WAYLAND_DISPLAY offers both protocols the web engine's own
// pointer lock needs (pointer-constraints and relative-pointer); false when there is none.
bool compositorLocksPointers();

}  // namespace window
