#include "notices/launcher.h"

#include "util/decimal.h"
#include "util/json.h"

namespace notices {

std::string oneElementArray(std::string_view text) {
  util::JsonDocument array(rapidjson::kArrayType);
  array.PushBack(util::JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), array.GetAllocator()),
                 array.GetAllocator());
  return util::JsonWrite(array);
}

std::string launcherStatusScript(const std::optional<std::string>& text, double progress, bool ready) {
  // Six digits as "%f" writes them, with a point under every locale: a decimal comma would
  // make the page read four arguments.
  std::string number = util::KavroDecimal(progress, 6);
  return "window.launcher&&launcher.status(" + oneElementArray(text.value_or("")) + "[0]," + number + "," +
         (ready ? "true" : "false") + ")";
}

std::string launcherEventLine(const std::optional<std::string>& text, bool ready) {
  return std::string("launcher ") + (ready ? "ready: " : "") + text.value_or("");
}

std::string noticeMessageScript(std::string_view text) {
  return "(document.getElementById('m')||{}).textContent=" + oneElementArray(text) + "[0]";
}

}  // namespace notices
