#pragma once
// Scripts the shell runs in its built-in pages. Text goes in as a one-element JSON array read
// back with [0]: the only escaping, and every character arrives unchanged.
#include <optional>
#include <string>
#include <string_view>

namespace notices {

// [text] as compact JSON.
std::string oneElementArray(std::string_view text);
// window.launcher&&launcher.status([text][0],progress,ready) with the progress in six decimals,
// written with a point whatever the locale.
std::string launcherStatusScript(const std::optional<std::string>& text, double progress, bool ready);
// The log line of a launcher status: "launcher " + ("ready: " when ready) + text.
std::string launcherEventLine(const std::optional<std::string>& text, bool ready);
// Writes the text into a notice page's message line ("m").
std::string noticeMessageScript(std::string_view text);

}  // namespace notices
