#include "updater/bundle/relaunch.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gio/gio.h>
#include <glib.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "updater/bundle/replace.h"
#include "updater/bundle/replaceable.h"
#include "updater/bundle/tree.h"

namespace updater::bundle {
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

std::optional<int> relaunch(const std::string& target, std::function<void()> ended) {
  const gchar* argv[] = {"/bin/sh", "-c", "sleep 1; exec \"$0/Contents/MacOS/Kavro\"", target.c_str(), nullptr};
  gchar** env = g_environ_setenv(g_get_environ(), kRelaunchedFrom, std::to_string(::getpid()).c_str(), TRUE);
  GError* error = nullptr;
  // Our own child, watched until it ends: after an exec the shell's process is the program's, so
  // its end is the new program's. Once this program has ended it is nobody's to wait for.
  GPid pid = 0;
  gboolean started =
      g_spawn_async(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, detach, nullptr, &pid, &error);
  g_strfreev(env);
  if (error) g_error_free(error);
  if (!started) return std::nullopt;
  auto* watcher = new std::function<void()>(std::move(ended));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint, gpointer data) {
        g_spawn_close_pid(child);
        auto* call = static_cast<std::function<void()>*>(data);
        if (*call) (*call)();
      },
      watcher, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return static_cast<int>(pid);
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

namespace {

// The attempt whose word this program writes once its window is up; none when it was not started
// for a pending swap.
struct PendingWord {
  std::string bundle;
  unsigned long long attempt = 0;
};
std::optional<PendingWord> gPendingWord;

// The default application's name on the session bus, asked for or given up.
void callBusAboutName(const char* method, bool asking) {
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
  const char* id = application ? g_application_get_application_id(application) : nullptr;
  if (!bus || !id) return;
  // RequestName's flag 4: do not queue behind another owner.
  GVariant* arguments = asking ? g_variant_new("(su)", id, 4u) : g_variant_new("(s)", id);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

void settleAtStart() {
  auto bundle = runningBundlePath();
  auto attempt = bundle && std::getenv(kRelaunchedFrom) ? swapAttempt(*bundle) : std::nullopt;
  if (attempt) {
    // Its predecessor waits for this program's word, having given up the application name.
    gPendingWord = PendingWord{*bundle, *attempt};
    ::unsetenv(kRelaunchedFrom);
  } else {
    awaitPredecessor();
  }
  if (bundle) recoverSwap(*bundle);
  removeStaleUpdateFiles(platform::temporaryFolder(), 3600);
  removeStaleUpdateFiles(workFolderRoot(), 3600);
}

void sayStartedOnceShown() {
  if (!gPendingWord) return;
  // At low priority: after the toolkit has laid out and drawn the window it was given.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        if (gPendingWord) sayStarted(gPendingWord->bundle, gPendingWord->attempt);
        gPendingWord.reset();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void releaseApplicationName() { callBusAboutName("ReleaseName", false); }

void reclaimApplicationName() { callBusAboutName("RequestName", true); }

void removeStaleUpdateFiles(const std::string& folder, double maxAgeSeconds) {
  auto names = platform::childNames(folder);
  if (!names) return;
  auto now = std::chrono::system_clock::now();
  for (const auto& name : *names) {
    if (!name.starts_with("kavro-update-") && !name.starts_with("kavro-download-")) continue;
    std::string path = platform::joinPath(folder, name);
    struct stat info {};
    // In a shared temporary folder a name says nothing about whose it is.
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    auto changed = std::chrono::system_clock::from_time_t(info.st_mtime);
    // An attempt of a Kavro running now keeps its folder only for seconds; an hour is well past it.
    if (std::chrono::duration<double>(now - changed).count() > maxAgeSeconds) platform::removeTree(path);
  }
}

}  // namespace updater::bundle
