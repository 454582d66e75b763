#include "http/proxy_resolver.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "http/proxy.h"

namespace http {
namespace {

std::mutex settingMutex;
std::optional<ProxyConfig> fixedProxy;  // from "KavroProxy"

std::optional<ProxyConfig> settingProxy() {
  std::lock_guard lock(settingMutex);
  return fixedProxy;
}

// Without glib-networking GIO answers "direct://" for everything, having read nothing: then curl
// keeps its own reading of the environment.
bool answersForTheDesktop(GProxyResolver* resolver) {
  return std::string_view(G_OBJECT_TYPE_NAME(resolver)) != "GDummyProxyResolver";
}

}  // namespace

std::optional<std::vector<std::string>> desktopProxiesFor(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // owned by GIO
  if (!resolver || !answersForTheDesktop(resolver)) return std::nullopt;
  GError* error = nullptr;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error), g_strfreev);
  if (!proxies) {
    // The error's own text may quote the URL, query and all: only where it came from is logged.
    g_message("the desktop's proxy for a request is unknown (%s %d); curl's own reading of the environment applies",
              error ? g_quark_to_string(error->domain) : "no answer", error ? error->code : 0);
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<std::string> answer;
  for (gchar** proxy = proxies.get(); *proxy; ++proxy) answer.emplace_back(*proxy);
  return answer;
}

ProxyConfig proxyFor(const std::string& url) {
  if (auto fixed = settingProxy()) return *fixed;
  return proxyFromAnswer(desktopProxiesFor(url));
}

}  // namespace http

namespace http {

bool useProxySetting(std::string_view setting) {
  // GIO's resolver is made here, on the main thread: its settings watch the main context.
  (void)g_proxy_resolver_get_default();
  auto chosen = http::proxyFromSetting(setting);
  {
    std::lock_guard lock(http::settingMutex);
    http::fixedProxy = chosen;
  }
  bool empty = setting.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (!chosen && !empty) {
    g_message(
        "KavroProxy is neither \"direct\" nor a proxy address (http, https, socks5, socks4a or socks4 "
        "with a host); it is ignored and the desktop's proxy settings apply");
  }
  return chosen || empty;
}

}  // namespace http
