#include "window/rendering_mode.h"

#include <glib.h>

namespace platform {
namespace {

constexpr const char* kNoDmaBuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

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
  if (mode != RenderingMode::Automatic) names.push_back(kNoDmaBuf);
  if (mode == RenderingMode::Software) names.push_back(kNoCompositing);
  std::vector<EnvironmentVariable> set;
  for (const char* name : names) {
    if (!playerSet.contains(name)) set.push_back({name, "1"});
  }
  return set;
}

void applyRenderingMode(RenderingMode mode) {
  std::map<std::string, std::string> playerSet;
  for (const char* name : {kNoDmaBuf, kNoCompositing}) {
    if (const char* value = g_getenv(name)) playerSet[name] = value;
  }
  for (const auto& variable : renderingEnvironment(mode, playerSet)) {
    g_setenv(variable.name.c_str(), variable.value.c_str(), TRUE);
    setHere().push_back(variable.name);
  }
}

std::string renderingDescription(RenderingMode mode) {
  std::string variables;
  for (const char* name : {kNoDmaBuf, kNoCompositing}) {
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

}  // namespace platform
