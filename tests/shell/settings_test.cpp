/*
 * Checks how the config functions turn stored strings into usable values, and pins the host names,
 * app URLs, user agent and key they hand out. A test that reads a setting gives it a defaults.ini
 * in a temporary directory of its own, so a value written for one case can't leak into the next.
 * The last test also listens to the log: it replaces GLib's writer for the process and counts
 * matching messages in a shared counter, so its steps build on one another.
 */
#include "config/settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "platform/defaults.h"
#include "temp_dir.h"
#include "util/base64.h"

namespace shell {

TEST(Settings, ServerURLFallsBackToTheSiteForUnusableValues) {
  struct Case {
    const char* value;  // nullptr: absent
    std::string expected;
  };
  const std::string site = config::KavroSiteURL;
  const Case cases[] = {
      {nullptr, site},
      {"", site},
      {"not a url", site},
      {"ftp://files.example/", site},
      {"https://", site},
      {"https:///path-only", site},
      {"HTTPS://upper.example", site},  // the scheme is compared as written
      {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base/"},
      {"https://play.example", "https://play.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    TempDir dir;
    platform::Defaults store(dir.file("defaults.ini"));
    if (c.value) store.setString("KavroServer", c.value);
    EXPECT_EQ(config::serverURL(store), c.expected);
  }
}

TEST(Settings, SiteNamesFollowTheDomain) {
  EXPECT_EQ(std::string(config::KavroHost), std::string("www.") + config::KavroSiteDomain);
  EXPECT_EQ(std::string(config::KavroSiteURL), std::string("https://www.") + config::KavroSiteDomain);
}

TEST(Settings, AppURLUsesThePathAsGiven) {
  std::string root = std::string("kavro-app://") + config::KavroHost;
  EXPECT_EQ(config::KavroAppURL(""), root + "/");
  EXPECT_EQ(config::KavroAppURL("/play"), root + "/play");
  EXPECT_EQ(config::KavroAppURL("/a%20b?x=1&y=%2F#top"), root + "/a%20b?x=1&y=%2F#top");
  EXPECT_EQ(config::KavroAppURL("play"), root + "play");  // no slash is added
}

TEST(Settings, UserAgentAndKey) {
  EXPECT_EQ(config::KavroUserAgentTag(), "KavroMac/1.2");
  EXPECT_EQ(config::KavroUserAgent(), "Mozilla/5.0 (Macintosh) KavroMac/1.2");
  EXPECT_EQ(config::key().size(), 32u);
  EXPECT_EQ(util::KavroBase64Encode(config::key()), KAVRO_PUBLIC_KEY);
}

TEST(Settings, DataDirAndServerBase) {
  EXPECT_TRUE(config::dataDir().ends_with("/Kavro/data"));
  // Both trailing slashes go and the path before them stays; serverURL above returns its trailing
  // slash untouched.
  EXPECT_EQ(config::serverBase("http://127.0.0.1:8080/base//"), "http://127.0.0.1:8080/base");
  EXPECT_EQ(config::serverBase("https://www.kavro.example"), "https://www.kavro.example");
}

TEST(Settings, TheDownloadLimitIsAWholeNumberOfBytesASecondAboveAFloor) {
  struct Case {
    const char* value;  // nullptr: absent
    int64_t expected;
  };
  // The whole string has to be digits, so "42 " and "+42" give 0, and so does
  // 99999999999999999999, which is past the int64_t maximum. A positive number below the floor is
  // raised to it: 65536 comes back as it is, 65535 becomes the floor. Zero stays 0 and isn't
  // raised.
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"fast", 0},
      {"-5", 0},
      {"0", 0},
      {"2.5", 0},
      {"1e6", 0},
      {"0x10", 0},
      {"12abc", 0},
      {"42 ", 0},
      {" 42", 0},
      {"+42", 0},
      {"99999999999999999999", 0},
      {"2000000", 2000000},
      {"65536", 65536},
      {"65535", config::kDownloadLimitFloor},
      {"1", config::kDownloadLimitFloor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    TempDir dir;
    platform::Defaults store(dir.file("defaults.ini"));
    if (c.value) store.setString("KavroDownloadLimit", c.value);
    EXPECT_EQ(config::downloadLimit(store), c.expected);
  }
}

namespace {

std::atomic<int> limitWarnings{0};

GLogWriterOutput countLimitWarnings(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
  for (gsize i = 0; i < count; ++i) {
    // A length of -1 marks a nul-terminated value; one with a byte count may lack the nul, and
    // string_view would read past its end.
    if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1) continue;
    if (std::string_view(static_cast<const char*>(fields[i].value)).find("KavroDownloadLimit") !=
        std::string_view::npos)
      ++limitWarnings;
  }
  // Handled goes back for unrelated messages too, so GLib prints nothing for them once this writer
  // is set.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// The limit is asked at every download: a value that is no whole number is said once, not each time.
TEST(Settings, ADownloadLimitThatIsNoWholeNumberIsLoggedOncePerValue) {
  // GLib takes a writer function once per process, so no other test in this binary can install its
  // own.
  g_log_set_writer_func(countLimitWarnings, nullptr, nullptr);
  TempDir dir;
  platform::Defaults store(dir.file("defaults.ini"));
  store.setString("KavroDownloadLimit", "12abc");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(config::downloadLimit(store), 0);
  // Five reads of "12abc" give one warning; a different bad value adds one more, and a good value
  // none.
  EXPECT_EQ(limitWarnings.load(), 1);
  store.setString("KavroDownloadLimit", "1e6");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(config::downloadLimit(store), 0);
  EXPECT_EQ(limitWarnings.load(), 2);
  store.setString("KavroDownloadLimit", "2000000");
  EXPECT_EQ(config::downloadLimit(store), 2000000);
  EXPECT_EQ(limitWarnings.load(), 2);
}

}  // namespace shell
