/*
 * Turns a raw release answer into a verdict and derives the texts that depend on it.
 * classifyRelease() works inward: it opens the outer envelope, verifies the signature over the
 * note's text, and only then parses that text and compares its number with the floor. The results
 * depend on the arguments alone, so the caller supplies the floor and stores the new one.
 */
#include "warden/release_verdict.h"

#include <cmath>

#include "config/platform_words.h"
#include "platform/clock.h"
#include "util/base64.h"
#include "util/decimal.h"
#include "util/seal.h"

namespace warden {

std::string_view releaseStatusText(ReleaseStatus status) {
  switch (status) {
    case ReleaseStatus::Ok:
      return "ok";
    case ReleaseStatus::Bad:
      return "bad";
    case ReleaseStatus::Unreachable:
      return "unreachable";
  }
  // Reached only by a value outside the enumerators.
  return "unreachable";
}

ReleaseVerdict classifyRelease(bool answered, std::string_view body, std::string_view key, int64_t floor) {
  if (!answered) return {ReleaseStatus::Unreachable, std::nullopt, nullptr, 0};
  const ReleaseVerdict badSeal{ReleaseStatus::Bad, "seal", nullptr, 0};
  auto envelope = util::JsonParseObject(body);
  if (!envelope) return badSeal;
  auto noteText = util::JsonString(*envelope, "note");
  auto sigText = util::JsonString(*envelope, "sig");
  std::optional<std::string> signature = sigText ? util::KavroBase64Decode(*sigText) : std::nullopt;
  // The parser refuses text that is not UTF-8, so the note's bytes are its UTF-8 encoding.
  if (!noteText || !signature || !util::KavroSeal::verify(*noteText, *signature, key)) return badSeal;
  auto document = util::JsonParseObject(*noteText);
  // The signed text must also name its kind, so another document signed with the same key is not
  // taken for a release.
  if (!document || util::JsonString(*document, "kind") != "kavro-release") return badSeal;
  auto v = util::JsonInt64(*document, "v");
  if (!v) return badSeal;
  // A number equal to the floor passes, since the current release is fetched again at each check.
  if (*v < floor) return {ReleaseStatus::Bad, "rollback", nullptr, 0};
  // Read from the envelope, outside the signed note; a missing value becomes 0, which callers take
  // as no server time.
  double now = util::JsonNumber(*envelope, "now").value_or(0);
  return {ReleaseStatus::Ok, std::nullopt, std::make_shared<const util::JsonDocument>(std::move(*document)), now};
}

std::optional<std::string> clockNoteFor(double serverTime, double t0, double t1) {
  // The midpoint of sending and receiving cancels the travel time when both ways take equally
  // long. A skew of 600 means the server is ahead, so the note says 10 minutes behind; up to 300
  // seconds either way gives no note.
  double skew = serverTime - ((t0 + t1) / 2 + platform::kSince1970);
  if (std::fabs(skew) <= 300) return std::nullopt;
  return config::words::kThisComputers + " clock is " + util::KavroDecimal(std::fabs(skew) / 60, 0) + " minutes " +
         (skew > 0 ? "behind" : "ahead") + ". Kavro keeps its own time, so the game is fine.";
}

std::optional<std::string> shellLatest(const util::JsonValue& shell) {
  if (!shell.IsObject()) return std::nullopt;
  auto latest = util::JsonString(shell, "latest");
  if (!latest) return std::nullopt;
  return std::string(*latest);
}

}  // namespace warden
