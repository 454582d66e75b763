#pragma once
// Which host a URL sends a request to, read by the HTTP client's own URL parser.
#include <optional>
#include <string>

namespace http {

// The host (lower case, as the client resolves it) that a fetch of this http or https URL would
// connect to; none when the client would not send it anywhere.
std::optional<std::string> hostToContact(const std::string& url);

}  // namespace http
