/*
 * Decides once per process whether the engine's page processes are sandboxed, and words the
 * reason. Facts come first from the environment, the two programs' files and, if those leave the
 * question open, a trial run of bwrap; a separate step that touches nothing on the system turns
 * them into the choice. The first call of pageSandbox does both and waits for the trial to end.
 */
#include "window/page_sandbox.h"

#include <glib.h>
#include <unistd.h>

namespace window {
namespace {

constexpr const char* kPlayerOff = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The last line bwrap wrote, which names what it could not do.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing line ends go first, or the last line would come out empty: "a\nb \n" is cut to "a\nb"
  // and gives "b".
  size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The namespaces the engine's launcher asks bwrap for; run as a player, bwrap makes a user
// namespace for them, which is what distributions restrict.
bool trialRun(std::string& error) {
  const char* argv[] = {
      kBubblewrap, "--unshare-pid", "--unshare-uts", "--unshare-net", "--unshare-ipc", "--ro-bind", "/",
      "/",         "--proc",        "/proc",         "--dev",         "/dev",          "true",      nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* failure = nullptr;
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                          nullptr, &err, &status, &failure);
  if (!ran) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  // A successful spawn only means bwrap started; its exit status tells whether the namespaces were
  // made.
  bool ok = g_spawn_check_wait_status(status, nullptr);
  if (!ok) error = lastLine(err ? err : "");
  if (!ok && error.empty()) error = "it failed without a word";
  g_free(err);
  return ok;
}

}  // namespace

SandboxChoice sandboxChoice(const SandboxFacts& facts) {
  // Tested in the order sandboxFacts gathers them: a trial skipped for an earlier reason leaves
  // namespaces false, and that earlier reason must be the one reported.
  if (facts.playerOff) return {false, std::string("off: ") + kPlayerOff + " is set"};
  if (!facts.bubblewrap) return {false, std::string("off: bubblewrap is not installed (") + kBubblewrap + ")"};
  if (!facts.dbusProxy) return {false, std::string("off: xdg-dbus-proxy is not installed (") + kDBusProxy + ")"};
  if (!facts.namespaces) {
    return {false, "off: this system does not let Kavro make namespaces (bubblewrap: " + facts.trialError + ")"};
  }
  return {true, "on (bubblewrap)"};
}

SandboxFacts sandboxFacts() {
  SandboxFacts facts;
  const char* off = g_getenv(kPlayerOff);
  // A value of "0" counts as not set.
  if (off && std::string(off) != "0") facts.playerOff = off;
  facts.bubblewrap = access(kBubblewrap, X_OK) == 0;
  facts.dbusProxy = access(kDBusProxy, X_OK) == 0;
  if (!facts.playerOff && facts.bubblewrap && facts.dbusProxy) facts.namespaces = trialRun(facts.trialError);
  return facts;
}

const SandboxChoice& pageSandbox() {
  static const SandboxChoice choice = sandboxChoice(sandboxFacts());
  return choice;
}

}  // namespace window
