#include "notices/launcher.h"

#include <cstdio>

#include "util/json.h"

std::string oneElementArray(std::string_view text) {
  JsonDocument array(rapidjson::kArrayType);
  array.PushBack(JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), array.GetAllocator()),
                 array.GetAllocator());
  return JsonWrite(array);
}

std::string launcherStatusScript(const std::optional<std::string>& text, double progress, bool ready) {
  char number[64];
  std::snprintf(number, sizeof number, "%f", progress);
  return "window.launcher&&launcher.status(" + oneElementArray(text.value_or("")) + "[0]," + number + "," +
         (ready ? "true" : "false") + ")";
}

std::string launcherEventLine(const std::optional<std::string>& text, bool ready) {
  return std::string("launcher ") + (ready ? "ready: " : "") + text.value_or("");
}

std::string noticeMessageScript(std::string_view text) {
  return "(document.getElementById('m')||{}).textContent=" + oneElementArray(text) + "[0]";
}
