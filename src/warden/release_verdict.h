#pragma once
// Reading a release answer: plain functions of their inputs, run off the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

struct ReleaseVerdict {
  std::string status;                          // "ok", "bad" or "unreachable"
  std::optional<std::string> reason;           // "seal" or "rollback" when bad
  std::shared_ptr<const JsonDocument> document;  // the release document when ok
  double serverTime = 0;                       // the envelope's "now" when ok, else 0
};

// answered: an HTTP answer with status 200 and no transport error arrived.
// floor: the highest release number accepted so far under this key.
ReleaseVerdict classifyRelease(bool answered, std::string_view body, std::string_view key, int64_t floor);

// The clock note for a server time (seconds since 1970) against the midpoint of the check's
// send and receive times (platform clock): its text, or none to remove the note.
std::optional<std::string> clockNoteFor(double serverTime, double t0, double t1);
