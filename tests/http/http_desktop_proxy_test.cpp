// The HTTP client behind the desktop's proxy: GIO's real resolver reading GNOME's proxy settings
// from GSettings' keyfile backend in a private folder, logging proxies on loopback, and the
// "KavroProxy" setting over them. Every fetch kind takes the same road.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/proxy.h"
#include "http/proxy_resolver.h"
#include "http/session.h"
#include "http_world.h"
#include "logging_proxy.h"
#include "temp_dir.h"

namespace http {

namespace {

using namespace http_test;

struct Fetched {
  std::string body;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpError> error;
};

Fetched fetch(http::HttpSession& session, const std::string& url) {
  std::promise<Fetched> promise;
  auto arrived = promise.get_future();
  session.fetch(get(url, 10), [&promise](std::string body, std::optional<http::HttpResponse> response,
                                         std::optional<http::HttpError> error) {
    promise.set_value({std::move(body), std::move(response), std::move(error)});
  });
  return arrived.get();
}

// A port with nothing listening on it.
int closedPort() {
  LoggingProxy gone({});
  return gone.port();
}

// The settings folder is the process's own, made before GIO first reads anything.
const std::string& settingsHome() {
  static TempDir home;
  static bool set = [] {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "GIO_USE_PROXY_RESOLVER"}) {
      ::unsetenv(name);
    }
    return true;
  }();
  (void)set;
  return home.path();
}

class DesktopProxy : public testing::Test {
 protected:
  void SetUp() override {
    settingsHome();
    ASSERT_TRUE(http::useProxySetting(""));
    ASSERT_EQ(world_.error(), "");
    session_ = http::HttpSession::create();
    ASSERT_TRUE(session_);
    settings_ = g_settings_new("org.gnome.system.proxy");
    // Loopback is on GNOME's list of hosts that never go through a proxy: the test's world is there.
    const gchar* none[] = {nullptr};
    g_settings_set_strv(settings_, "ignore-hosts", none);
    manual({}, 0, {}, 0);
  }

  void TearDown() override {
    ::unsetenv("http_proxy");
    http::useProxySetting("");
    if (settings_) g_object_unref(settings_);
  }

  // GNOME's manual mode with an HTTP proxy and a SOCKS proxy (empty host: none).
  void manual(const std::string& httpHost, int httpPort, const std::string& socksHost, int socksPort,
              const std::string& user = "", const std::string& password = "") {
    g_settings_set_string(settings_, "mode", "manual");
    GSettings* http = g_settings_get_child(settings_, "http");
    g_settings_set_string(http, "host", httpHost.c_str());
    g_settings_set_int(http, "port", httpPort);
    g_settings_set_boolean(http, "use-authentication", !user.empty());
    g_settings_set_string(http, "authentication-user", user.c_str());
    g_settings_set_string(http, "authentication-password", password.c_str());
    g_object_unref(http);
    GSettings* socks = g_settings_get_child(settings_, "socks");
    g_settings_set_string(socks, "host", socksHost.c_str());
    g_settings_set_int(socks, "port", socksPort);
    g_object_unref(socks);
    settled();
  }

  void mode(const char* mode) {
    g_settings_set_string(settings_, "mode", mode);
    settled();
  }

  // The resolver hears of a change through the main context.
  static void settled() {
    g_settings_sync();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  TestWorld world_;
  std::unique_ptr<http::HttpSession> session_;
  GSettings* settings_ = nullptr;
};

TEST_F(DesktopProxy, TheResolverNamesTheDesktopsHttpProxyForALoopbackURL) {
  LoggingProxy proxy({});
  manual("127.0.0.1", proxy.port(), "", 0);
  auto answer = http::desktopProxiesFor(world_.url("/hello.txt"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::vector<std::string>{proxy.address()});
}

TEST_F(DesktopProxy, EveryFetchKindGoesThroughTheDesktopsHttpProxy) {
  LoggingProxy proxy({});
  manual("127.0.0.1", proxy.port(), "", 0);

  auto fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(fetched.body, TestWorld::hello());
  EXPECT_EQ(proxy.requestsFor("/hello.txt"), 1u) << proxy.logText();
  EXPECT_NE(proxy.logText().find("GET " + world_.url("/hello.txt")), std::string::npos) << proxy.logText();

  auto log = std::make_shared<StreamLog>();
  session_->stream(get(world_.url("/kavro-data/text.txt")), recordInto(log));
  ASSERT_TRUE(runUntil([&] { return log->done; }));
  ASSERT_FALSE(log->error) << log->error->message;
  EXPECT_EQ(log->body, world_.text());

  std::promise<std::string> downloaded;
  TempDir folder;
  session_->download(get(world_.url("/kavro-data/big.bin")), folder.path(),
                     [&](const http::DownloadedFile& file, auto, std::optional<http::HttpError> error) {
                       downloaded.set_value(error ? "error: " + error->message : readFile(file.path));
                     });
  EXPECT_EQ(downloaded.get_future().get(), world_.big());
  EXPECT_EQ(proxy.requestsFor("/kavro-data/"), 2u) << proxy.logText();
}

TEST_F(DesktopProxy, TheDesktopsSocksProxyResolvesTheNameItself) {
  LoggingProxy proxy({.kind = LoggingProxy::Kind::Socks5});
  manual("", 0, "127.0.0.1", proxy.port());
  std::string url = "http://localhost:" + std::to_string(world_.server().port()) + "/hello.txt";
  auto fetched = fetch(*session_, url);
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(fetched.body, TestWorld::hello());
  // The name went to the proxy as a name, not an address looked up here.
  EXPECT_NE(proxy.logText().find("SOCKS localhost:" + std::to_string(world_.server().port())), std::string::npos)
      << proxy.logText();
  EXPECT_EQ(proxy.requestsFor("/hello.txt"), 1u) << proxy.logText();
}

TEST_F(DesktopProxy, TheDesktopsProxyCredentialsAreSentDecoded) {
  LoggingProxy proxy({.user = "us er", .password = "p@ss:w%rd"});
  manual("127.0.0.1", proxy.port(), "", 0, "us er", "p@ss:w%rd");
  auto fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(fetched.body, TestWorld::hello());
  EXPECT_EQ(proxy.refused(), 0u) << proxy.logText();
  EXPECT_EQ(proxy.requestsFor("/hello.txt"), 1u) << proxy.logText();
}

// The failures of the proxy itself name it ("host:port", never the credentials), so the player is
// told about the proxy rather than that the world is not answering.
TEST_F(DesktopProxy, AProxyThatFailsIsAFailureOfItsOwnNamingIt) {
  LoggingProxy http({.user = "me", .password = "right"});
  LoggingProxy socks({.kind = LoggingProxy::Kind::Socks5, .user = "me", .password = "right"});
  int nowhere = closedPort();
  struct Case {
    std::string what;
    std::string httpHost;
    int httpPort;
    std::string socksHost;
    int socksPort;
    std::string setting;
    int namedPort;
  };
  const Case cases[] = {
      {"an HTTP proxy that is not there", "127.0.0.1", nowhere, "", 0, "", nowhere},
      {"a SOCKS proxy that is not there", "", 0, "127.0.0.1", nowhere, "", nowhere},
      {"an HTTP proxy wanting credentials", "127.0.0.1", http.port(), "", 0, "", http.port()},
      {"the wrong credentials", "", 0, "", 0, "http://me:wrong@127.0.0.1:" + std::to_string(http.port()), http.port()},
      {"a SOCKS proxy wanting credentials", "", 0, "127.0.0.1", socks.port(), "", socks.port()},
      {"the wrong SOCKS credentials", "", 0, "", 0, "socks5://me:wrong@127.0.0.1:" + std::to_string(socks.port()),
       socks.port()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manual(c.httpHost, c.httpPort, c.socksHost, c.socksPort);
    http::useProxySetting(c.setting);
    for (const char* path : {"/hello.txt", "/kavro-data/text.txt"}) {
      auto fetched = fetch(*session_, world_.url(path));
      ASSERT_TRUE(fetched.error) << fetched.body;
      EXPECT_EQ(fetched.error->failure, HttpFailure::Proxy) << fetched.error->message;
      EXPECT_EQ(fetched.error->proxy, "127.0.0.1:" + std::to_string(c.namedPort)) << fetched.error->message;
      EXPECT_EQ(fetched.error->message.find("wrong"), std::string::npos) << fetched.error->message;
    }
  }
  EXPECT_EQ(http.requestsFor("/"), 0u) << http.logText();
}

// The desktop said "no proxy" having weighed the environment: curl must not go back to http_proxy.
TEST_F(DesktopProxy, NoProxyOnTheDesktopMeansDirectWhateverTheEnvironmentSays) {
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closedPort())).c_str(), 1);
  mode("none");
  auto answer = http::desktopProxiesFor(world_.url("/hello.txt"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::vector<std::string>{"direct://"});
  auto fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(fetched.body, TestWorld::hello());
}

TEST_F(DesktopProxy, TheSettingOverridesTheDesktop) {
  LoggingProxy desktop({});
  LoggingProxy chosen({.kind = LoggingProxy::Kind::Socks5, .user = "me", .password = "pw"});
  manual("127.0.0.1", desktop.port(), "", 0);

  ASSERT_TRUE(http::useProxySetting("socks5://me:pw@127.0.0.1:" + std::to_string(chosen.port())));
  auto fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(chosen.requestsFor("/hello.txt"), 1u) << chosen.logText();

  ASSERT_TRUE(http::useProxySetting("direct"));
  fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;

  // Anything else is ignored: the desktop's proxy again.
  EXPECT_FALSE(http::useProxySetting("proxy please"));
  fetched = fetch(*session_, world_.url("/hello.txt"));
  ASSERT_FALSE(fetched.error) << fetched.error->message;
  EXPECT_EQ(desktop.requestsFor("/hello.txt"), 1u) << desktop.logText();
  EXPECT_EQ(chosen.requestsFor("/hello.txt"), 1u) << chosen.logText();
}

}  // namespace

}  // namespace http
