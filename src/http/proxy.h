#pragma once
// Every transfer goes through the proxy the desktop names for its URL (GIO's proxy resolver: the
// desktop's settings, the environment, PAC), unless the "KavroProxy" setting names one.
#include <string_view>

namespace http {

// Main thread, before the first fetch: the "KavroProxy" setting ("direct", a proxy address such as
// "http://user:pass@host:3128" or "socks5://host:1080", or empty). Anything else is ignored, with a
// log line that does not repeat it (it may hold a password): false then.
bool useProxySetting(std::string_view setting);

}  // namespace http
