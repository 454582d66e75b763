/*
 * Checks by table what allowedBackends() answers for a given session: "x11" or "wayland" names the
 * backend to allow, and nullopt leaves the choice alone. Each row builds its environment by hand
 * and passes it in. In the expected answers a non-empty GDK_BACKEND settles the matter first, and
 * a Wayland session then depends on whether the compositor locks pointers and whether an X display
 * exists.
 */
#include "window/display_backend.h"

#include <gtest/gtest.h>

namespace window {

TEST(DisplayBackend, AWaylandSessionRunsNativelyWhereTheCompositorLocksPointersElseOnXWayland) {
  struct Case {
    const char* name;
    window::DisplayEnvironment environment;
    std::optional<std::string> allowed;
  };
  // The environment is filled by position: GDK_BACKEND, Wayland socket, session type, X display,
  // and last whether the compositor locks pointers. Rows that leave out the last value take its
  // default.
  const Case cases[] = {
      {"Wayland with XWayland", {std::nullopt, "wayland-0", "wayland", ":0"}, "x11"},
      {"Wayland socket only, no session type", {std::nullopt, "wayland-0", std::nullopt, ":1"}, "x11"},
      {"session type only", {std::nullopt, std::nullopt, "wayland", ":1"}, "x11"},
      {"empty GDK_BACKEND counts as unset", {"", "wayland-0", "wayland", ":0"}, "x11"},
      {"the user chose Wayland", {"wayland", "wayland-0", "wayland", ":0"}, std::nullopt},
      {"the user chose X11", {"x11", "wayland-0", "wayland", ":0"}, std::nullopt},
      {"no X display", {std::nullopt, "wayland-0", "wayland", std::nullopt}, std::nullopt},
      {"empty X display", {std::nullopt, "wayland-0", "wayland", ""}, std::nullopt},
      {"an X11 session", {std::nullopt, std::nullopt, "x11", ":0"}, std::nullopt},
      {"empty Wayland socket, X11 session", {std::nullopt, "", "x11", ":0"}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
      {"Wayland whose compositor locks pointers", {std::nullopt, "wayland-0", "wayland", ":0", true}, "wayland"},
      {"the same without XWayland", {std::nullopt, "wayland-0", "wayland", std::nullopt, true}, "wayland"},
      {"the same, session type only", {std::nullopt, std::nullopt, "wayland", ":0", true}, "wayland"},
      {"the user's choice comes first", {"x11", "wayland-0", "wayland", ":0", true}, std::nullopt},
      {"an X11 session ignores the answer", {std::nullopt, std::nullopt, "x11", ":0", true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::allowedBackends(c.environment), c.allowed);
  }
}

}  // namespace window
