#pragma once
// The proxy of one transfer, asked of GIO's proxy resolver, the one the engine's own network uses.
#include <optional>
#include <string>
#include <vector>

#include "http/proxy_choice.h"

namespace http {

// The proxies GIO's default resolver names for url, in the order to try them ("direct://" for
// none); none when no desktop resolver is installed or the lookup failed. May block (PAC, D-Bus):
// never on the main loop.
std::optional<std::vector<std::string>> desktopProxiesFor(const std::string& url);

// The proxy a transfer of url goes through: the setting given to useProxySetting, else the desktop's.
ProxyConfig proxyFor(const std::string& url);

}  // namespace http
