#pragma once
// What a curl result code means to the session's users.
#include <curl/curl.h>

#include <optional>

#include "http/session.h"

namespace http {

// The failure kind of a transfer that ended with code (not CURLE_OK). An idle time-out, which
// curl reports as an abort by the progress callback, is told apart by the transfer itself.
HttpFailure failureOf(CURLcode code);

// What code means for a transfer through a proxy: Proxy when the proxy itself failed (it cannot be
// reached or resolved, asked for credentials: connectStatus 407, or a SOCKS error of its own),
// CannotConnect when the proxy answered that the server cannot be reached; none when failureOf
// reads it. connectStatus: the proxy's answer to CONNECT (0: none); socksError: curl's proxy code.
std::optional<HttpFailure> proxyFailureOf(CURLcode code, long connectStatus, CURLproxycode socksError);

}  // namespace http
