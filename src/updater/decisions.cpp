/*
 * Turns the update's JSON description, the outcome of a download and the findings about an
 * unpacked bundle into decisions and the texts that report them. The functions keep no state. An
 * empty optional means different things here: from downloadFailure it is success, from latestOf
 * and expectedDigest it means that no such text was given.
 */
#include "updater/decisions.h"

#include "util/seal.h"

namespace updater {
namespace {

// "the new Kavro" at the start of a sentence.
std::string capitalised(std::string name) {
  // Only ASCII letters change: "the new Kavro" becomes "The new Kavro", while "Kavro 1.2" stays as
  // it is.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

std::optional<std::string> latestOf(const util::JsonValue& shell) {
  auto latest = util::JsonString(shell, "latest");
  if (!latest) return std::nullopt;
  return std::string(*latest);
}

std::string displayName(const std::optional<std::string>& latest) {
  return latest ? "Kavro " + *latest : "the new Kavro";
}

std::string downloadPath(const util::JsonValue& shell) {
  auto url = util::JsonString(shell, "url");
  // downloadURL joins server and path with nothing between them, so a path without its leading
  // slash would run on from the host name.
  if (!url || !url->starts_with('/')) return kDefaultPath;
  return std::string(*url);
}

std::string downloadURL(std::string_view server, std::string_view path) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server) + std::string(path);
}

std::optional<std::string> expectedDigest(const util::JsonValue& shell) {
  auto digest = util::JsonString(shell, "sha256");
  if (!digest) return std::nullopt;
  return std::string(*digest);
}

std::string downloadingText(const std::string& name) { return "Downloading " + name + "\u2026"; }

std::string progressText(const std::string& name, int64_t received, int64_t expected) {
  // Integer division rounds down: 1535 of 4096 bytes reads "1 of 4 KB".
  return downloadingText(name) + " " + std::to_string(received / 1024) + " of " + std::to_string(expected / 1024) +
         " KB";
}

std::string installingText(const std::string& name) { return "Installing " + name + "\u2026"; }

std::string installedText(const std::string& name) { return name + " is installed. Opening it\u2026"; }

std::string notStartedText(const std::string& name) {
  return capitalised(name) + " didn't start, so this Kavro is back in its place.";
}

std::string notOpenedText(const std::string& name) {
  return capitalised(name) + " couldn't be opened, so this Kavro is back in its place and stays open.";
}

std::optional<std::string> downloadFailure(const Arrival& arrival, const std::optional<std::string>& expected) {
  if (arrival.noSpace) return kNoSpace;
  if (arrival.tooLarge) return kTooLarge;
  bool whole = !arrival.error && arrival.status == 200;
  // The one way to success: no error, status 200, and a digest equal to the expected one character
  // for character.
  if (whole && arrival.digest && expected && *arrival.digest == *expected) return std::nullopt;
  // A differing digest is reported as such even when the transfer also had an error or another
  // status.
  if (arrival.digest && expected && *arrival.digest != *expected) return kNotSealed;
  // Without an expected digest there is nothing to compare with, so even a complete download is
  // refused.
  if (whole && arrival.digest && !expected) return kNotSealed;
  // What remains is a missing digest, or an error or other status without a mismatch, such as a
  // 404 with no digest.
  return kNotFinished;
}

std::string savedText(bool packageOwned) { return packageOwned ? kSavedForPackage : kSaved; }

std::optional<std::string> keptName(const std::optional<std::string>& expected) {
  // The digest becomes part of a file name, so text that fails this check gets no name at all.
  if (!expected || !util::KavroIsSHA256Hex(*expected)) return std::nullopt;
  return "update-" + *expected + ".part";
}

bool installable(const Unpacked& bundle, const std::optional<std::string>& latest) {
  if (!bundle.unpacked || !bundle.sound || !bundle.version) return false;
  // Without latest any version will do; otherwise the texts must be identical, so "1.2" does not
  // match "1.2.0".
  return !latest || *bundle.version == *latest;
}

std::string installFailure(bool tried) { return tried ? kNotPlaced : kNotWhole; }

}  // namespace updater
