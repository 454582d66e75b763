#pragma once
// The answer to a sealed page that failed its digest twice.
#include <string>
#include <string_view>

namespace handler {

struct Refusal {
  int status = 403;
  std::string contentType;
  std::string body;
};

// The game's top-level pages get a short HTML notice (status 200); everything else a 403.
Refusal refusalFor(std::string_view path);

}  // namespace handler
