#pragma once
#include <optional>
#include <string>

#include "reply.h"
#include "site.h"
#include "world.h"

namespace world {

// What the run-time switches say about the answers (a snapshot taken per request).
struct Settings {
  ReleaseOptions release;
  std::optional<std::string> reportedCodex;
};

// The answer to a request for the percent-decoded `path`.
Reply Route(const Site& site, const Settings& settings, const std::string& method, const std::string& path,
            const std::string& body);

}  // namespace world
