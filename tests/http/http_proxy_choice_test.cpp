// Which proxy a transfer takes: the "KavroProxy" setting crossed with the desktop resolver's
// answer, and what a curl result means when the transfer went through a proxy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/failure.h"
#include "http/proxy_choice.h"

namespace http {

namespace {

using Kind = ProxyConfig::Kind;
using Answer = std::optional<std::vector<std::string>>;

const ProxyConfig kEnvironment{};
const ProxyConfig kDirect{Kind::Direct};

ProxyConfig proxy(Kind kind, std::string address, std::string name, std::string user = "", std::string password = "") {
  return {kind, std::move(address), std::move(name), std::move(user), std::move(password)};
}

std::string show(const ProxyConfig& c) {
  return std::to_string(static_cast<int>(c.kind)) + " [" + c.address + "] [" + c.name + "] [" + c.user + "] [" +
         c.password + "]";
}

TEST(ProxyChoice, TheDesktopsAnswerBecomesCurlsProxy) {
  struct Case {
    Answer answer;
    ProxyConfig expected;
  };
  const Case cases[] = {
      // No resolver answered: curl's own reading of *_proxy stays.
      {std::nullopt, kEnvironment},
      {Answer{{"direct://"}}, kDirect},
      {Answer{{"DIRECT://"}}, kDirect},
      {Answer{{"http://127.0.0.1:3128"}}, proxy(Kind::Http, "http://127.0.0.1:3128", "127.0.0.1:3128")},
      {Answer{{"https://proxy.example:8443"}}, proxy(Kind::Https, "https://proxy.example:8443", "proxy.example:8443")},
      // GIO's order is kept: the first proxy Kavro can use wins, a later direct:// is a fallback.
      {Answer{{"socks5://s.example:1080", "socks4a://s.example:1080", "socks4://s.example:1080"}},
       proxy(Kind::Socks5, "socks5h://s.example:1080", "s.example:1080")},
      {Answer{{"socks4a://s.example:1081"}}, proxy(Kind::Socks4a, "socks4a://s.example:1081", "s.example:1081")},
      {Answer{{"socks4://10.0.0.1:1081"}}, proxy(Kind::Socks4, "socks4://10.0.0.1:1081", "10.0.0.1:1081")},
      {Answer{{"http://p.example:8080", "direct://"}}, proxy(Kind::Http, "http://p.example:8080", "p.example:8080")},
      {Answer{{"direct://", "http://p.example:8080"}}, kDirect},
      // Credentials come out of the address, decoded, and never stay in it or in the name.
      {Answer{{"http://us%20er:p%40ss%3Aw@127.0.0.1:3128"}},
       proxy(Kind::Http, "http://127.0.0.1:3128", "127.0.0.1:3128", "us er", "p@ss:w")},
      {Answer{{"socks5://me:secret@[::1]:1080"}},
       proxy(Kind::Socks5, "socks5h://[::1]:1080", "[::1]:1080", "me", "secret")},
      {Answer{{"http://onlyuser@p.example:3128"}},
       proxy(Kind::Http, "http://p.example:3128", "p.example:3128", "onlyuser")},
      // Addresses Kavro cannot use are passed over.
      {Answer{{"ftp://p.example:21", "http://p.example:3128"}},
       proxy(Kind::Http, "http://p.example:3128", "p.example:3128")},
      {Answer{{"pac+http://wpad/wpad.dat", "socks5://s.example:1080"}},
       proxy(Kind::Socks5, "socks5h://s.example:1080", "s.example:1080")},
      // ...and an answer with nothing usable goes direct rather than guessing.
      {Answer{{"ftp://p.example:21"}}, kDirect},
      {Answer{{"not a url"}}, kDirect},
      {Answer{{"http://"}}, kDirect},
      {Answer{std::vector<std::string>{}}, kDirect},
      // A port left out is the scheme's own.
      {Answer{{"http://p.example"}}, proxy(Kind::Http, "http://p.example:80", "p.example:80")},
      {Answer{{"socks5://s.example"}}, proxy(Kind::Socks5, "socks5h://s.example:1080", "s.example:1080")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? (c.answer->empty() ? "(empty)" : c.answer->front()) : "(no resolver)");
    ProxyConfig chosen = chooseProxy("", c.answer);
    EXPECT_EQ(chosen, c.expected) << show(chosen);
  }
}

TEST(ProxyChoice, AUsableSettingOverridesEveryAnswerAndAnyOtherIsIgnored) {
  const ProxyConfig desktop = proxy(Kind::Http, "http://desk.example:3128", "desk.example:3128");
  const Answer answers[] = {std::nullopt, Answer{{"direct://"}}, Answer{{"http://desk.example:3128"}}};
  struct Case {
    std::string setting;
    std::optional<ProxyConfig> expected;  // none: the answer decides
  };
  const Case cases[] = {
      {"direct", kDirect},
      {" Direct\n", kDirect},
      {"direct://", kDirect},
      {"http://me:pw@127.0.0.1:8080", proxy(Kind::Http, "http://127.0.0.1:8080", "127.0.0.1:8080", "me", "pw")},
      {"socks5://127.0.0.1:1080", proxy(Kind::Socks5, "socks5h://127.0.0.1:1080", "127.0.0.1:1080")},
      {"socks5h://n.example:9050", proxy(Kind::Socks5, "socks5h://n.example:9050", "n.example:9050")},
      {"socks://n.example:9050", proxy(Kind::Socks5, "socks5h://n.example:9050", "n.example:9050")},
      {"SOCKS4A://n.example:9050", proxy(Kind::Socks4a, "socks4a://n.example:9050", "n.example:9050")},
      {"https://p.example", proxy(Kind::Https, "https://p.example:443", "p.example:443")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"none", std::nullopt},
      {"proxy.example:3128", std::nullopt},  // no scheme: not read as one called "proxy.example"
      {"ftp://p.example:21", std::nullopt},
      {"http://p.example:3128/path", std::nullopt},
      {"http://p.example:3128?x=1", std::nullopt},
      {"http://", std::nullopt},
      {"http://p.example:99999", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& answer : answers) {
      SCOPED_TRACE("setting [" + c.setting + "] answer " + (answer ? answer->front() : "(none)"));
      ProxyConfig chosen = chooseProxy(c.setting, answer);
      ProxyConfig expected = c.expected ? *c.expected : chooseProxy("", answer);
      EXPECT_EQ(chosen, expected) << show(chosen);
    }
  }
  EXPECT_EQ(chooseProxy("", Answer{{"http://desk.example:3128"}}), desktop);
}

TEST(ProxyChoice, ACurlResultThroughAProxyNamesWhoseFailureItIs) {
  struct Case {
    CURLcode code;
    long connectStatus;
    CURLproxycode socks;
    std::optional<HttpFailure> expected;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_PROXY, 0, CURLPX_OK, HttpFailure::Proxy},
      {CURLE_COULDNT_CONNECT, 0, CURLPX_OK, HttpFailure::Proxy},            // the proxy itself is not there
      {CURLE_COULDNT_CONNECT, 502, CURLPX_OK, HttpFailure::CannotConnect},  // it is, the server is not
      {CURLE_COULDNT_CONNECT, 407, CURLPX_OK, HttpFailure::Proxy},
      {CURLE_RECV_ERROR, 407, CURLPX_OK, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_USER_REJECTED, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_NO_AUTH, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_RECV_CONNECT, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_REPLY_GENERAL_SERVER_FAILURE, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_REPLY_NOT_ALLOWED, HttpFailure::Proxy},
      {CURLE_PROXY, 0, CURLPX_REPLY_CONNECTION_REFUSED, HttpFailure::CannotConnect},
      {CURLE_PROXY, 0, CURLPX_REPLY_HOST_UNREACHABLE, HttpFailure::CannotConnect},
      {CURLE_PROXY, 0, CURLPX_REPLY_NETWORK_UNREACHABLE, HttpFailure::CannotConnect},
      {CURLE_PROXY, 0, CURLPX_REPLY_TTL_EXPIRED, HttpFailure::CannotConnect},
      {CURLE_PROXY, 0, CURLPX_RESOLVE_HOST, HttpFailure::HostNotFound},
      {CURLE_OPERATION_TIMEDOUT, 0, CURLPX_OK, std::nullopt},
      {CURLE_RECV_ERROR, 0, CURLPX_OK, std::nullopt},
      {CURLE_PEER_FAILED_VERIFICATION, 200, CURLPX_OK, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + " CONNECT " + std::to_string(c.connectStatus) + " socks " +
                 std::to_string(static_cast<int>(c.socks)));
    EXPECT_EQ(http::proxyFailureOf(c.code, c.connectStatus, c.socks), c.expected);
  }
  // Without a proxy of Kavro's choosing, only curl's proxy codes mean the proxy.
  EXPECT_EQ(http::failureOf(CURLE_COULDNT_RESOLVE_PROXY), HttpFailure::Proxy);
  EXPECT_EQ(http::failureOf(CURLE_PROXY), HttpFailure::Proxy);
  EXPECT_EQ(http::failureOf(CURLE_COULDNT_CONNECT), HttpFailure::CannotConnect);
}

}  // namespace

}  // namespace http
