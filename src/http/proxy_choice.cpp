#include "http/proxy_choice.h"

#include <curl/curl.h>

#include <memory>

#include "util/ascii.h"

namespace http {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

struct Scheme {
  std::string_view written;
  ProxyConfig::Kind kind;
  std::string_view forCurl;
  int defaultPort;
};

// GIO writes socks5, socks4a and socks4; "socks" and "socks5h" are what people write by hand.
constexpr Scheme kSchemes[] = {
    {"http", ProxyConfig::Kind::Http, "http", 80},          {"https", ProxyConfig::Kind::Https, "https", 443},
    {"socks5", ProxyConfig::Kind::Socks5, "socks5h", 1080}, {"socks5h", ProxyConfig::Kind::Socks5, "socks5h", 1080},
    {"socks", ProxyConfig::Kind::Socks5, "socks5h", 1080},  {"socks4a", ProxyConfig::Kind::Socks4a, "socks4a", 1080},
    {"socks4", ProxyConfig::Kind::Socks4, "socks4", 1080},
};

const Scheme* schemeNamed(std::string_view name) {
  for (const Scheme& scheme : kSchemes) {
    if (scheme.written == name) return &scheme;
  }
  return nullptr;
}

// A part of the URL, percent-decoded when asked; none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<ProxyConfig> proxyFromAddress(std::string_view address) {
  if (util::asciiLower(address) == "direct://") return ProxyConfig{ProxyConfig::Kind::Direct};
  Url url(curl_url(), curl_url_cleanup);
  std::string text(address);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto schemeText = part(url.get(), CURLUPART_SCHEME);
  const Scheme* scheme = schemeText ? schemeNamed(util::asciiLower(*schemeText)) : nullptr;
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  // A proxy is an address, not a page: a path, query or fragment means the text is something else.
  auto path = part(url.get(), CURLUPART_PATH);
  if ((path && *path != "/") || part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT)) {
    return std::nullopt;
  }
  auto port = part(url.get(), CURLUPART_PORT);
  std::string name = *host + ":" + (port ? *port : std::to_string(scheme->defaultPort));
  ProxyConfig config{scheme->kind, std::string(scheme->forCurl) + "://" + name, name};
  config.user = part(url.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
  config.password = part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  return config;
}

std::optional<ProxyConfig> proxyFromSetting(std::string_view setting) {
  std::string_view text = trimmed(setting);
  if (util::asciiLower(text) == "direct") return ProxyConfig{ProxyConfig::Kind::Direct};
  // "proxy:3128" would read as scheme "proxy": only a written scheme makes an address.
  if (text.find("://") == std::string_view::npos) return std::nullopt;
  return proxyFromAddress(text);
}

ProxyConfig proxyFromAnswer(const std::optional<std::vector<std::string>>& answer) {
  if (!answer) return ProxyConfig{};
  for (const std::string& address : *answer) {
    if (auto config = proxyFromAddress(address)) return *config;
  }
  return ProxyConfig{ProxyConfig::Kind::Direct};
}

ProxyConfig chooseProxy(std::string_view setting, const std::optional<std::vector<std::string>>& answer) {
  if (auto chosen = proxyFromSetting(setting)) return *chosen;
  return proxyFromAnswer(answer);
}

}  // namespace http
