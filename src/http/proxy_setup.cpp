#include "http/proxy_setup.h"

namespace http {

CURLcode setProxy(CURL* easy, const ProxyConfig& proxy) {
  if (proxy.kind == ProxyConfig::Kind::FromEnvironment) return CURLE_OK;
  CURLcode code = curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.c_str());  // "": no proxy at all
  // The proxy was chosen for this URL already: no_proxy from the environment has no say.
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (code == CURLE_OK && !proxy.user.empty()) code = curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
  if (code == CURLE_OK && !proxy.user.empty()) {
    code = curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  return code;
}

}  // namespace http
