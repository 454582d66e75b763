#pragma once
// What a curl result code means to the session's users.
#include <curl/curl.h>

#include "http/session.h"

namespace platform::http {

// The failure kind of a transfer that ended with code (not CURLE_OK). An idle time-out, which
// curl reports as an abort by the progress callback, is told apart by the transfer itself.
HttpFailure failureOf(CURLcode code);

}  // namespace platform::http
