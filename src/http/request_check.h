#pragma once
// Requests that cannot be sent as asked (a header that would split the request, a method that
// is not a token) are refused before anything goes out.
#include <optional>
#include <string>

#include "http/session.h"

namespace http {

// Why the request cannot be sent, or nothing when it can.
std::optional<std::string> requestProblem(const HttpRequest& request);

}  // namespace http
