#include "updater/bundle/relaunch.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <glib.h>

namespace platform::bundle {
namespace {

// Runs in the new process: its own session, so the end of ours (or of our terminal) leaves it be.
void detach(gpointer) { ::setsid(); }

constexpr const char* kRelaunchedFrom = "KAVRO_RELAUNCHED_FROM";

// A process that has ended but not yet been waited for by its parent counts as ended.
bool running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

bool relaunch(const std::string& target) {
  const gchar* argv[] = {"/bin/sh", "-c", "sleep 1; exec \"$0/Contents/MacOS/Kavro\"", target.c_str(), nullptr};
  gchar** env = g_environ_setenv(g_get_environ(), kRelaunchedFrom, std::to_string(::getpid()).c_str(), TRUE);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate process that ends at
  // once, so the shell is nobody's child and never waited for.
  gboolean started =
      g_spawn_async(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, detach, nullptr, nullptr, &error);
  g_strfreev(env);
  if (error) g_error_free(error);
  return started;
}

void awaitPredecessor(double limitSeconds) {
  const char* value = std::getenv(kRelaunchedFrom);
  if (!value) return;
  std::string pid = value;
  ::unsetenv(kRelaunchedFrom);
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (running(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform::bundle
