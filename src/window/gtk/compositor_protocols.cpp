/*
 * Opens a short-lived Wayland connection of its own, collects the names of the compositor's
 * globals and closes it again. The listener fills in Offered while the roundtrip runs.
 */
#include "window/gtk/compositor_protocols.h"

#include <wayland-client.h>

#include <cstring>

namespace window {
namespace {

struct Offered {
  bool constraints = false;
  bool relative = false;
};

void global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto* offered = static_cast<Offered*>(data);
  if (std::strcmp(interface, "zwp_pointer_constraints_v1") == 0) offered->constraints = true;
  if (std::strcmp(interface, "zwp_relative_pointer_manager_v1") == 0) offered->relative = true;
}

// libwayland needs a function for every event it may dispatch, even one that is ignored here.
void globalRemoved(void*, wl_registry*, uint32_t) {}

}  // namespace

bool compositorLocksPointers() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  Offered offered;
  static const wl_registry_listener listener = {global, globalRemoved};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &offered);
  // The globals arrive as events, so both flags are settled only once the roundtrip returns; a
  // negative result means the connection failed.
  bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return answered && offered.constraints && offered.relative;
}

}  // namespace window
