#pragma once
// A transfer's proxy, as curl options.
#include <curl/curl.h>

#include "http/proxy_choice.h"

namespace http {

// Sets the proxy (with its credentials) of easy; a direct choice also keeps curl from reading the
// *_proxy variables, which the desktop's resolver has already weighed.
CURLcode setProxy(CURL* easy, const ProxyConfig& proxy);

}  // namespace http
