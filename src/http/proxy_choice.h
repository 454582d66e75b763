#pragma once
// Which proxy a transfer goes through: the "KavroProxy" setting when it is one Kavro can use, else
// the desktop's answer for the URL (GIO's proxy resolver). Plain values in and out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ProxyConfig {
  enum class Kind {
    FromEnvironment,  // no resolver answered: curl reads the *_proxy variables itself
    Direct,           // no proxy, whatever the environment says
    Http,
    Https,
    Socks5,  // names are resolved by the proxy
    Socks4a,
    Socks4,
  };
  Kind kind = Kind::FromEnvironment;
  std::string address = {};   // for curl: "scheme://host:port" with no credentials; empty unless a proxy
  std::string name = {};      // "host:port", for texts; never credentials
  std::string user = {};      // decoded; empty when the address carries none
  std::string password = {};  // decoded
  bool isProxy() const { return !address.empty(); }
  bool operator==(const ProxyConfig&) const = default;
};

// One proxy address as GIO and the setting write it ("http://user:pass@host:3128",
// "socks5://host:1080", "direct://"): none when it is not one Kavro can use (another scheme, no host).
std::optional<ProxyConfig> proxyFromAddress(std::string_view address);

// The "KavroProxy" setting: "direct", or a proxy address. None when it is empty or anything else.
std::optional<ProxyConfig> proxyFromSetting(std::string_view setting);

// The resolver's answer, the proxies to try in order: the first Kavro can use. None (no resolver
// answered) leaves the environment to curl; an answer with nothing usable in it goes direct.
ProxyConfig proxyFromAnswer(const std::optional<std::vector<std::string>>& answer);

// The setting when it is usable, else the resolver's answer.
ProxyConfig chooseProxy(std::string_view setting, const std::optional<std::vector<std::string>>& answer);

}  // namespace http
