/*
 * Checks the small rules on addresses and sizes that the shell builds on. ours tells whether an
 * address belongs to the game, serverHostOf supplies the host it compares with, inApp turns a game
 * address into its app form, and popupSize settles the size of a new window. Each is tested as a
 * plain function of its arguments, without shared state.
 */
#include "shell/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"

namespace shell {

namespace {

const std::string app = std::string(config::KavroScheme) + "://" + config::KavroHost;
const std::string site = std::string("https://") + config::KavroHost;
// The bare site domain, without the host name the game runs on. It counts as own, but other names
// under the domain do not.
const std::string apex = std::string("https://") + config::KavroSiteDomain;
const std::string serverHost = "127.0.0.1";

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ShellPolicy, OursAcceptsTheAppHostAndTheServerSiteAndApexOnly) {
  struct Case {
    std::string url;
    bool own;
  };
  const Case cases[] = {
      {app + "/play", true},
      {std::string(config::KavroScheme) + "://" + upper(config::KavroHost) + "/", true},  // hosts compare lower-cased
      {std::string(config::KavroScheme) + "://elsewhere.example/", false},
      {std::string(config::KavroScheme) + ":/no-host", false},
      {"http://127.0.0.1:8931/api", true},
      {"https://127.0.0.1:1/", true},  // the port plays no part
      {"ftp://127.0.0.1/", false},
      {site + "/x?y#z", true},
      {apex + "/", true},
      {"http://" + std::string(config::KavroSiteDomain), true},
      {"https://evil." + std::string(config::KavroSiteDomain) + "/", false},
      {"https://elsewhere.example/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"blob:" + app + "/0b1c", false},
      {"mailto:someone@" + std::string(config::KavroSiteDomain), false},
      {"https:///nohost", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ours(c.url, serverHost), c.own);
  }
  // An address without a host has an empty host as well, so comparing the two alone would call it
  // own.
  EXPECT_FALSE(ours("https:///path", "")) << "an empty server host matches nothing";
}

TEST(ShellPolicy, ServerHostIsTheLowerCasedHostOfTheServer) {
  EXPECT_EQ(serverHostOf("http://127.0.0.1:8931/base/"), "127.0.0.1");
  EXPECT_EQ(serverHostOf("https://Play.Example"), "play.example");
  EXPECT_EQ(serverHostOf("nonsense"), "");
}

TEST(ShellPolicy, InAppKeepsPathQueryAndFragmentAsEncoded) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {site + "/play?world=1&name=a%20b#spawn", app + "/play?world=1&name=a%20b#spawn"},
      {site, app + "/"},
      {site + "/", app + "/"},
      {"http://user:pw@127.0.0.1:8080/a/b%2Fc", app + "/a/b%2Fc"},
      {site + "/play?", app + "/play"},  // an empty query is dropped
      {site + "/play#", app + "/play"},
      {site + "/p%C3%A4th/../x", app + "/p%C3%A4th/../x"},  // not resolved
      {app + "/idle?x=1", app + "/idle?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(inApp(c.url), c.expected);
  }
}

TEST(ShellPolicy, PopupSizeDefaultsTo520By720AndIsAtLeast360By420) {
  struct Case {
    std::optional<int> width, height;
    int expectedWidth, expectedHeight;
  };
  // Width and height are settled separately, first the default and then the minimum: no width with
  // a height of 300 gives 520 by 420. There is no upper limit in these rows.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 520, 720}, {200, 300, 360, 420},          {1000, 900, 1000, 900},
      {800, std::nullopt, 800, 720},          {std::nullopt, 300, 520, 420}, {360, 420, 360, 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width.value_or(-1)) + " x " + std::to_string(c.height.value_or(-1)));
    window::WindowSize size = popupSize(c.width, c.height);
    EXPECT_EQ(size.width, c.expectedWidth);
    EXPECT_EQ(size.height, c.expectedHeight);
  }
}

}  // namespace shell
