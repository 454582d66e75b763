#include "config/settings.h"

#include <gtest/gtest.h>

#include "platform/defaults.h"
#include "temp_dir.h"
#include "util/base64.h"

TEST(Settings, ServerURLFallsBackToTheSiteForUnusableValues) {
  struct Case {
    const char* value;  // nullptr: absent
    std::string expected;
  };
  const std::string site = KavroSiteURL;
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
    EXPECT_EQ(serverURL(store), c.expected);
  }
}

TEST(Settings, SiteNamesFollowTheDomain) {
  EXPECT_EQ(std::string(KavroHost), std::string("www.") + KavroSiteDomain);
  EXPECT_EQ(std::string(KavroSiteURL), std::string("https://www.") + KavroSiteDomain);
}

TEST(Settings, AppURLUsesThePathAsGiven) {
  std::string root = std::string("kavro-app://") + KavroHost;
  EXPECT_EQ(KavroAppURL(""), root + "/");
  EXPECT_EQ(KavroAppURL("/play"), root + "/play");
  EXPECT_EQ(KavroAppURL("/a%20b?x=1&y=%2F#top"), root + "/a%20b?x=1&y=%2F#top");
  EXPECT_EQ(KavroAppURL("play"), root + "play");  // no slash is added
}

TEST(Settings, UserAgentAndKey) {
  EXPECT_EQ(KavroUserAgentTag(), "KavroMac/1.2");
  EXPECT_EQ(KavroUserAgent(), "Mozilla/5.0 (Macintosh) KavroMac/1.2");
  EXPECT_EQ(key().size(), 32u);
  EXPECT_EQ(KavroBase64Encode(key()), KAVRO_PUBLIC_KEY);
}

TEST(Settings, DataDirAndServerBase) {
  EXPECT_TRUE(dataDir().ends_with("/Kavro/data"));
  EXPECT_EQ(serverBase("http://127.0.0.1:8080/base//"), "http://127.0.0.1:8080/base");
  EXPECT_EQ(serverBase("https://www.kavro.example"), "https://www.kavro.example");
}

TEST(Settings, TheDownloadLimitIsAWholeNumberOfBytesASecondAboveAFloor) {
  struct Case {
    const char* value;  // nullptr: absent
    int64_t expected;
  };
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
      {"65535", kDownloadLimitFloor},
      {"1", kDownloadLimitFloor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    TempDir dir;
    platform::Defaults store(dir.file("defaults.ini"));
    if (c.value) store.setString("KavroDownloadLimit", c.value);
    EXPECT_EQ(downloadLimit(store), c.expected);
  }
}
