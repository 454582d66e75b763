#pragma once
// The updater's decisions and texts, as plain functions of the release's shell section and of
// what the download brought.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/platform_words.h"
#include "util/json.h"

namespace updater {

inline constexpr const char* kGetting = "Getting the new Kavro\u2026";
inline constexpr const char* kSaved =
    "The new Kavro is in Downloads. Unpack it, put its Kavro.app where the old one is (replace the old one), then "
    "open it from there.";
inline constexpr const char* kSavedForPackage =
    "The new Kavro is in Downloads. This Kavro came with the system's package manager, which keeps it up to date: "
    "update the kavro package with it, or unpack the download into a folder of your own and open Kavro from there.";
inline constexpr const char* kSavedOnLauncher = " Or play this one for now.";
inline constexpr const char* kPlayNow = " Play now: the launcher tries again next time.";
inline constexpr const char* kNotFinished = "The download didn't finish.";
inline constexpr const char* kNotSealed = "The download didn't match Vantor's seal, so it wasn't used.";
inline constexpr const char* kNotWhole = "The new Kavro's download wasn't whole.";
inline constexpr const char* kNotPlaced = "The new Kavro couldn't be put in place.";
inline constexpr const char* kNotSaved = "The new Kavro couldn't be saved.";
inline constexpr const char* kTooLarge =
    "The new Kavro's download was larger than an update may be, so it wasn't used.";
inline const std::string kNoSpace =
    "There isn't enough free space on " + config::words::kThisComputer + " for the new Kavro.";
inline constexpr const char* kDefaultPath = "/download/kavro-mac.zip";  // the server's name; ours is below
// What the downloaded archive is called in the update's work folder.
inline constexpr const char* kArchiveName = "kavro-update.zip";
// The most an update's archive may have; a larger one is refused as it arrives. Kavro's own
// archive is a few MiB (the engine is the system's).
inline constexpr int64_t kLargestUpdate = int64_t{512} << 20;

// The section's "latest" when it is a string.
std::optional<std::string> latestOf(const util::JsonValue& shell);
// "Kavro " + latest, or "the new Kavro".
std::string displayName(const std::optional<std::string>& latest);
// The section's "url" when it is a string that begins with "/", else kDefaultPath: the download
// always comes from the configured server.
std::string downloadPath(const util::JsonValue& shell);
// The server's URL without its trailing "/"s, followed by the path.
std::string downloadURL(std::string_view server, std::string_view path);
// The section's "sha256" when it is a string.
std::optional<std::string> expectedDigest(const util::JsonValue& shell);

// "Downloading <name>…", or with the sizes known "Downloading <name>… <received KiB> of <expected KiB> KB".
std::string downloadingText(const std::string& name);
std::string progressText(const std::string& name, int64_t received, int64_t expected);
std::string installingText(const std::string& name);
std::string installedText(const std::string& name);
// The new Kavro was put in place but did not start (it ended, or said nothing in time): the old one
// is back in its place and runs on.
std::string notStartedText(const std::string& name);
// The new Kavro could not even be started: the old one is back in its place and stays open.
std::string notOpenedText(const std::string& name);

// What the player reads after a save: how their kind of install is updated. A package manager's
// install is updated with it; any other (a folder of the player's own) by putting the new one there.
std::string savedText(bool packageOwned);

// The name a download is kept under between attempts: its expected digest, when that is a digest
// string (64 lower-case hex characters); none otherwise, and the download starts afresh each time.
std::optional<std::string> keptName(const std::optional<std::string>& expected);

// What the download brought, as its completion sees it.
struct Arrival {
  bool error = false;                 // the transfer failed
  long status = 0;                    // HTTP status, 0 when no answer came
  std::optional<std::string> digest;  // SHA-256 of the file, none when no readable file arrived
  bool tooLarge = false;              // it failed as the body grew past kLargestUpdate
  bool noSpace = false;               // it failed for want of room on the disk
};

// None when the download is accepted; otherwise the failure message.
std::optional<std::string> downloadFailure(const Arrival& arrival, const std::optional<std::string>& expected);

// What the unpacked bundle turned out to be.
struct Unpacked {
  bool unpacked = false;               // the archive unpacked whole
  bool sound = false;                  // its program is a real executable file, nothing in it leads out
  std::optional<std::string> version;  // its CFBundleShortVersionString
};

// Whether the unpacked bundle may replace the running one: whole, sound, with a version that
// equals latest as a string (any version when there is no latest).
bool installable(const Unpacked& bundle, const std::optional<std::string>& latest);

// The failure message of an install that did not relaunch: the replacement was tried and failed,
// or the bundle was not installable.
std::string installFailure(bool tried);

}  // namespace updater
