#pragma once
// What the warden and the request handler tell the user interface. Every call is made on the
// main thread. The warden holds the UI that made it by reference: that UI owns the warden and
// outlives it, and work the warden left pending ends with the warden's own lifetime.
#include <optional>
#include <string>

#include "util/json.h"

namespace warden {

class KavroUI {
 public:
  virtual ~KavroUI() = default;
  // reason: "seal", "rollback" or "page".
  virtual void wardenStop(const std::string& reason) = 0;
  // shell: the release's shell section, or an empty object.
  virtual void wardenUpdateNeeded(const util::JsonValue& shell) = 0;
  virtual void wardenUpdateAvailable(const util::JsonValue& shell) = 0;
  // kind: "clock", "data" or "update"; no text removes the note.
  virtual void wardenNote(const std::string& kind, const std::optional<std::string>& text) = 0;
  // A line for the shell's log, one per notable step; it has no effect of its own.
  virtual void logLine(const std::string& /*line*/) {}
};

}  // namespace warden
