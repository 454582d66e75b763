#pragma once
// Reading a release answer: plain functions of their inputs, run off the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace warden {

// What a release check found: a genuine, current release; a bad one (seal or rollback); or no
// answer from the server.
enum class ReleaseStatus { Ok, Bad, Unreachable };

// "ok", "bad" or "unreachable", for log lines and tests' messages.
std::string_view releaseStatusText(ReleaseStatus status);

struct ReleaseVerdict {
  ReleaseStatus status = ReleaseStatus::Unreachable;
  std::optional<std::string> reason;  // "seal" or "rollback" when bad
  util::SharedJson document;          // the release document when ok
  double serverTime = 0;              // the envelope's "now" when ok, else 0
  std::string failedProxy = {};       // unreachable because this proxy ("host:port") failed; else empty
};

// answered: an HTTP answer with status 200 and no transport error arrived.
// floor: the highest release number accepted so far under this key.
ReleaseVerdict classifyRelease(bool answered, std::string_view body, std::string_view key, int64_t floor);

// The clock note for a server time (seconds since 1970) against the midpoint of the check's
// send and receive times (platform clock): its text, or none to remove the note.
std::optional<std::string> clockNoteFor(double serverTime, double t0, double t1);

// The "latest" string of a release's shell section, if it has one.
std::optional<std::string> shellLatest(const util::JsonValue& shell);

}  // namespace warden
