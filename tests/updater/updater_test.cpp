/*
 * Checks the updater's decisions as plain functions: values go in, and the verdict, address or
 * sentence that comes out is compared exactly. Most tests walk a table and name the row in a
 * trace, so a failure shows which case broke. The server's JSON section is read by small getters
 * whose results feed the later steps: the version becomes the display name and the path becomes
 * the download address. No test touches the network or the disk; a finished download or an
 * unpacked bundle is described by a small struct.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updater/decisions.h"
#include "util/json.h"

namespace updater {

namespace {

// Dereferences the parse result without a check, so the text passed must be valid JSON. It need
// not be an object: "[]" parses too, and stands for a section of the wrong shape.
util::JsonDocument section(const char* json) { return *util::JsonParse(json); }

const char* const kGood = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* const kOther = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// Differs from kGood in letter case alone, to show that digests are compared byte for byte.
const char* const kUpper = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

}  // namespace

// The rows fix an order of precedence. A readable file whose digest differs from the named one
// gives kNotSealed, even after an error or a 404. Next, an error, a status other than 200 or an
// unreadable file gives kNotFinished. Only then does a missing expected digest give kNotSealed.
// Acceptance needs all of it: no error, status 200 and equal digests.
TEST(Updater, EveryRowOfTheDownloadFailureTable) {
  struct Case {
    const char* name;
    bool error;
    long status;
    const char* digest;    // of the file that arrived; null: no readable file
    const char* expected;  // the section's "sha256"; null: none
    const char* message;   // null: accepted
  };
  const Case cases[] = {
      {"whole and sealed", false, 200, kGood, kGood, nullptr},
      {"network error, no file", true, 0, nullptr, kGood, updater::kNotFinished},
      {"network error, no file, no digest named", true, 0, nullptr, nullptr, updater::kNotFinished},
      {"error status, no file", false, 503, nullptr, kGood, updater::kNotFinished},
      {"404 body that matches the digest still failed", false, 404, kGood, kGood, updater::kNotFinished},
      {"404 with an html body and a digest named", false, 404, kOther, kGood, updater::kNotSealed},
      {"404 with a body and no digest named", false, 404, kOther, nullptr, updater::kNotFinished},
      {"whole but a different digest", false, 200, kOther, kGood, updater::kNotSealed},
      {"whole but no digest named", false, 200, kGood, nullptr, updater::kNotSealed},
      {"whole but unreadable file", false, 200, nullptr, kGood, updater::kNotFinished},
      {"whole, unreadable, no digest named", false, 200, nullptr, nullptr, updater::kNotFinished},
      {"digest differs in case only", false, 200, kUpper, kGood, updater::kNotSealed},
      {"error with a differing file digest", true, 200, kOther, kGood, updater::kNotSealed},
      {"error with a matching file digest", true, 200, kGood, kGood, updater::kNotFinished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Null pointers become nullopt here because building a std::string from null is undefined. The
    // two trailing flags of Arrival are left out; the next test sets them.
    Arrival arrival{c.error, c.status, c.digest ? std::optional<std::string>(c.digest) : std::nullopt};
    auto expected = c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
    auto message = c.message ? std::optional<std::string>(c.message) : std::nullopt;
    EXPECT_EQ(updater::downloadFailure(arrival, expected), message);
  }
}

// Both arrivals have an error and no file digest, which the table above answers with kNotFinished.
// The fourth and fifth fields must therefore win over that general message.
TEST(Updater, ADownloadTooLargeOrWithoutRoomSaysSo) {
  EXPECT_EQ(updater::downloadFailure(Arrival{true, 200, std::nullopt, true, false}, kGood), updater::kTooLarge);
  EXPECT_EQ(updater::downloadFailure(Arrival{true, 200, std::nullopt, false, true}, kGood), updater::kNoSpace);
  // The std::string makes this a comparison of characters rather than of pointers.
  EXPECT_EQ(updater::kNoSpace, std::string("There isn't enough free space on this computer for the new Kavro."));
}

// A missing, null or non-string "latest", or a section that is no object, counts as no version and
// gives the generic name. An empty string is still a version, hence "Kavro " with its trailing
// space, and the text is passed on unaltered.
TEST(Updater, DisplayNameAndLatestFromTheSection) {
  struct Case {
    const char* shell;
    std::optional<std::string> latest;
    const char* name;
  };
  const Case cases[] = {
      {R"({"latest":"1.3"})", "1.3", "Kavro 1.3"},
      {R"({})", std::nullopt, "the new Kavro"},
      {R"({"latest":1.3})", std::nullopt, "the new Kavro"},
      {R"({"latest":null})", std::nullopt, "the new Kavro"},
      {R"([])", std::nullopt, "the new Kavro"},
      {R"({"latest":""})", "", "Kavro "},
      {R"({"latest":"../x"})", "../x", "Kavro ../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    auto latest = updater::latestOf(section(c.shell));
    EXPECT_EQ(latest, c.latest);
    EXPECT_EQ(updater::displayName(latest), c.name);
  }
}

// A "url" that is a string starting with a slash is appended to the server; the absolute address,
// the relative path and the number fall back to /download/kavro-mac.zip. Trailing slashes of the
// server are dropped first, however many, but its own path stays: ".../base/" with "/d.zip?x=1"
// gives ".../base/d.zip?x=1".
TEST(Updater, TheDownloadAlwaysComesFromTheConfiguredServer) {
  struct Case {
    const char* server;
    const char* shell;
    const char* url;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", R"({"url":"/download/k.zip"})", "http://127.0.0.1:8080/download/k.zip"},
      {"http://127.0.0.1:8080/", R"({"url":"/download/k.zip"})", "http://127.0.0.1:8080/download/k.zip"},
      {"http://127.0.0.1:8080///", R"({})", "http://127.0.0.1:8080/download/kavro-mac.zip"},
      {"https://www.kavro.example", R"({"url":"https://evil.example/k.zip"})",
       "https://www.kavro.example/download/kavro-mac.zip"},
      {"https://www.kavro.example", R"({"url":"download/k.zip"})", "https://www.kavro.example/download/kavro-mac.zip"},
      {"https://www.kavro.example", R"({"url":7})", "https://www.kavro.example/download/kavro-mac.zip"},
      {"http://127.0.0.1:1/base/", R"({"url":"/d.zip?x=1"})", "http://127.0.0.1:1/base/d.zip?x=1"},
  };
  for (const auto& c : cases) {
    // Several rows share a server or a section, so the trace needs both to identify one.
    SCOPED_TRACE(std::string(c.server) + " " + c.shell);
    EXPECT_EQ(updater::downloadURL(c.server, updater::downloadPath(section(c.shell))), c.url);
  }
}

// The string is returned as it stands, with no check of its length. A number counts as no digest,
// and downloadFailure then refuses even a whole file.
TEST(Updater, ExpectedDigestOnlyFromAString) {
  EXPECT_EQ(updater::expectedDigest(section(R"({"sha256":"ab"})")), "ab");
  EXPECT_EQ(updater::expectedDigest(section(R"({"sha256":12})")), std::nullopt);
  EXPECT_EQ(updater::expectedDigest(section(R"({})")), std::nullopt);
}

TEST(Updater, LauncherTexts) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // A KB is 1024 bytes, rounded down: 1,536,000 bytes are 1500 KB, 1023 are 0 and 2047 are 1. The
  // row of 5,000,000,000 bytes needs sizes wider than 32 bits; it gives 4882812, the half cut off.
  const Case cases[] = {
      {updater::downloadingText("Kavro 1.3"), "Downloading Kavro 1.3\u2026"},
      {updater::progressText("Kavro 1.3", 1'536'000, 3'072'000), "Downloading Kavro 1.3\u2026 1500 of 3000 KB"},
      {updater::progressText("the new Kavro", 1023, 2047), "Downloading the new Kavro\u2026 0 of 1 KB"},
      {updater::progressText("Kavro 2", 0, 5'000'000'000), "Downloading Kavro 2\u2026 0 of 4882812 KB"},
      {updater::installingText("Kavro 1.3"), "Installing Kavro 1.3\u2026"},
      {updater::installedText("Kavro 1.3"), "Kavro 1.3 is installed. Opening it\u2026"},
      {updater::installedText("the new Kavro"), "the new Kavro is installed. Opening it\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Updater, OnlyAWholeExecutableBundleOfTheNamedVersionIsInstalled) {
  struct Case {
    const char* name;
    Unpacked bundle;
    std::optional<std::string> latest;
    bool installable;
  };
  // The bundle's fields are whether it unpacked, whether it has an executable, and its version.
  // Versions are compared as text, so "1.3.0" fails against "1.3". With no latest named, a bundle
  // of whatever version passes, but one without a version is still refused.
  const Case cases[] = {
      {"as named", {true, true, "1.3"}, "1.3", true},
      {"no latest named", {true, true, "9"}, std::nullopt, true},
      {"1.3.0 is not 1.3", {true, true, "1.3.0"}, "1.3", false},
      {"unpack failed", {false, true, "1.3"}, "1.3", false},
      {"no executable", {true, false, "1.3"}, "1.3", false},
      {"no version", {true, true, std::nullopt}, "1.3", false},
      {"no version, no latest", {true, true, std::nullopt}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updater::installable(c.bundle, c.latest), c.installable);
  }
  EXPECT_EQ(updater::installFailure(true), updater::kNotPlaced);
  EXPECT_EQ(updater::installFailure(false), updater::kNotWhole);
}

// The flag says whether the system's package manager owns the install, which decides between
// replacing the app by hand and updating the package. The whole wording is compared, so a change
// to either text must be made here too.
TEST(Updater, ASavedUpdateSaysHowEachKindOfInstallIsUpdated) {
  EXPECT_EQ(updater::savedText(false),
            "The new Kavro is in Downloads. Unpack it, put its Kavro.app where the old one is (replace the old one), "
            "then open it from there.");
  EXPECT_EQ(updater::savedText(true),
            "The new Kavro is in Downloads. This Kavro came with the system's package manager, which keeps it up to "
            "date: update the kavro package with it, or unpack the download into a folder of your own and open Kavro "
            "from there.");
}

}  // namespace updater
