#pragma once
// Warnings and criticals logged while a test runs, as their texts. GLib takes one log writer per
// process, so the first capture installs it for good; each capture sees only its own stretch.
#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write, nullptr, nullptr); });
    std::lock_guard lock(state().mutex);
    state().lines.clear();
  }

  // Whether some warning or critical so far contains text.
  bool saw(const std::string& text) const {
    std::lock_guard lock(state().mutex);
    for (const auto& line : state().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t count() const {
    std::lock_guard lock(state().mutex);
    return state().lines.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static State& state() {
    static State s;
    return s;
  }

  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      for (gsize i = 0; i < count; ++i) {
        if (g_strcmp0(fields[i].key, "MESSAGE") != 0) continue;
        std::lock_guard lock(state().mutex);
        state().lines.emplace_back(static_cast<const char*>(fields[i].value));
      }
    }
    return g_log_writer_default(level, fields, count, data);
  }
};
