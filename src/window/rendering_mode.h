#pragma once
// How the web engine draws: a setting for machines whose graphics stack shows a blank or broken
// window. "automatic" leaves the engine its own choice; "compatible" keeps drawing on the GPU but
// hands frames to the window through shared memory instead of DMA-BUF (what fails with some
// drivers and on XWayland); "software" paints with the CPU and turns off compositing. The engine
// reads its environment when its processes start, so the choice is applied before GTK starts,
// and a WEBKIT_* variable the player set is never overridden.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace window {

enum class RenderingMode { Automatic, Compatible, Software };

// The defaults store's word for each mode, and back; an unknown or missing word is automatic.
std::string renderingWord(RenderingMode mode);
RenderingMode renderingModeOf(const std::optional<std::string>& word);

struct EnvironmentVariable {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentVariable&) const = default;
};

// The variables to set for the mode, given the values the player already set (by name).
std::vector<EnvironmentVariable> renderingEnvironment(RenderingMode mode,
                                                      const std::map<std::string, std::string>& playerSet);

// Sets them in this process's environment, before GTK and the engine start.
void applyRenderingMode(RenderingMode mode);
// The mode and the engine's rendering variables as this process has them:
// "compatible (WEBKIT_DMABUF_RENDERER_FORCE_SHM=1)".
std::string renderingDescription(RenderingMode mode);
// Takes back what applyRenderingMode set, so that a program this one starts chooses afresh.
void forgetRenderingMode();

}  // namespace window
