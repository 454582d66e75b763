#include "platform/bundle/relaunch.h"

#include <unistd.h>

#include <glib.h>

namespace platform::bundle {
namespace {

// Runs in the new process: its own session, so the end of ours (or of our terminal) leaves it be.
void detach(gpointer) { ::setsid(); }

}  // namespace

bool relaunch(const std::string& target) {
  const gchar* argv[] = {"/bin/sh", "-c", "sleep 1; exec \"$0/Contents/MacOS/Kavro\"", target.c_str(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate process that ends at
  // once, so the shell is nobody's child and never waited for.
  gboolean started =
      g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, detach, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

}  // namespace platform::bundle
