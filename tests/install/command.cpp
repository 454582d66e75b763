/*
 * Starts a program through GLib, searching PATH, and blocks until it ends, collecting both
 * outputs.
 */
#include "command.h"

#include <glib.h>

CommandResult runCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  CommandResult result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait, &error)) {
    // Nothing ran, so GLib's message stands in for the error output and status stays -1.
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  if (WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
  return result;
}
