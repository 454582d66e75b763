/*
 * Runs libcurl's global setup through a function-local static, which also remembers a failure.
 */
#include "http/curl_handles.h"

namespace http {

bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace http
