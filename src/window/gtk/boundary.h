#pragma once
// Where GLib calls into our C++: no exception may unwind through GLib's frames. A callback that
// reaches anything able to throw runs its body through catchAll; one that only calls C is noexcept.
#include <glib.h>

#include <exception>
#include <utility>

namespace window {

// Reports the exception being handled, naming the callback it stopped at.
inline void reportEscaped(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    g_critical("an exception stopped at the %s callback: %s", where, error.what());
  } catch (...) {
    g_critical("an exception stopped at the %s callback", where);
  }
}

// Runs a callback's body; an exception stops here, is reported, and the callback answers fallback.
template <typename Result, typename Body>
Result catchAll(const char* where, Result fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    reportEscaped(where);
    return fallback;
  }
}

template <typename Body>
void catchAll(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    reportEscaped(where);
  }
}

}  // namespace window
