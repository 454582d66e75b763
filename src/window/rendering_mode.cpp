#include "window/rendering_mode.h"

#include <glib.h>

namespace window {
namespace {

// As WebKitGTK 2.50 reads them (any value but "0" counts):
// - WEBKIT_DMABUF_RENDERER_FORCE_SHM: the page process still composites on the GPU, but hands each
//   frame to the window through shared memory, never as a DMA-BUF the window's GL must import;
// - WEBKIT_SKIA_ENABLE_CPU_RENDERING: the page process paints its layers with the CPU;
// - WEBKIT_DISABLE_COMPOSITING_MODE: no accelerated compositing at all;
// - WEBKIT_DISABLE_DMABUF_RENDERER: leaves the window no way to take composited frames, so it too
//   ends compositing; no mode sets it, and one the player set is only reported.
constexpr const char* kForceShm = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kNoDmaBuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kAll[] = {kForceShm, kCpuPainting, kNoCompositing, kNoDmaBuf};

// What this process set itself, only ever changed on the main thread before and after the run.
std::vector<std::string>& setHere() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::string renderingWord(RenderingMode mode) {
  switch (mode) {
    case RenderingMode::Compatible:
      return "compatible";
    case RenderingMode::Software:
      return "software";
    case RenderingMode::Automatic:
      break;
  }
  return "automatic";
}

RenderingMode renderingModeOf(const std::optional<std::string>& word) {
  if (word == "compatible") return RenderingMode::Compatible;
  if (word == "software") return RenderingMode::Software;
  return RenderingMode::Automatic;
}

std::vector<EnvironmentVariable> renderingEnvironment(RenderingMode mode,
                                                      const std::map<std::string, std::string>& playerSet) {
  std::vector<const char*> names;
  if (mode == RenderingMode::Compatible) names.push_back(kForceShm);
  if (mode == RenderingMode::Software) names = {kCpuPainting, kNoCompositing};
  std::vector<EnvironmentVariable> set;
  for (const char* name : names) {
    if (!playerSet.contains(name)) set.push_back({name, "1"});
  }
  return set;
}

void applyRenderingMode(RenderingMode mode) {
  std::map<std::string, std::string> playerSet;
  for (const char* name : kAll) {
    if (const char* value = g_getenv(name)) playerSet[name] = value;
  }
  for (const auto& variable : renderingEnvironment(mode, playerSet)) {
    g_setenv(variable.name.c_str(), variable.value.c_str(), TRUE);
    setHere().push_back(variable.name);
  }
}

std::string renderingDescription(RenderingMode mode) {
  std::string variables;
  for (const char* name : kAll) {
    const char* value = g_getenv(name);
    if (!value) continue;
    variables += (variables.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return renderingWord(mode) + (variables.empty() ? "" : " (" + variables + ")");
}

void forgetRenderingMode() {
  for (const auto& name : setHere()) g_unsetenv(name.c_str());
  setHere().clear();
}

}  // namespace window
