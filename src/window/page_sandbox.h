#pragma once
// The engine's sandbox for page processes: bubblewrap gives each one namespaces of its own (no
// view of the player's files), seccomp, and a filtered session bus through xdg-dbus-proxy. It is
// turned on before the first web view, unless it cannot start on this system, in which case
// Kavro plays without it and says why (in the log and in Copy Diagnostics).
#include <optional>
#include <string>

namespace window {

// What decides it, as this system has it.
struct SandboxFacts {
  std::optional<std::string> playerOff;  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS, when set
  bool bubblewrap = false;               // the engine's bwrap is installed
  bool dbusProxy = false;                // the engine's xdg-dbus-proxy is installed
  // Whether a trial run of bwrap made its namespaces, and what it said when it did not.
  bool namespaces = false;
  std::string trialError;
};

struct SandboxChoice {
  bool on = false;
  std::string description;  // "on (bubblewrap)", "off: ..."
  bool operator==(const SandboxChoice&) const = default;
};

// The engine's own paths for the two programs (as its library names them).
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDBusProxy = "/usr/bin/xdg-dbus-proxy";

SandboxChoice sandboxChoice(const SandboxFacts& facts);

// This system's facts: the player's variable, the two programs, and a trial of bwrap with the
// namespaces the engine asks for (user namespaces too, unless this is root).
SandboxFacts sandboxFacts();

// Decided once, at the first call (main makes it before GTK starts); the same answer after.
const SandboxChoice& pageSandbox();

}  // namespace window
