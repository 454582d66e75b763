#pragma once
// The answer to a sealed page that failed its digest twice.
#include <string>
#include <string_view>

// resources/refusal.html, built in byte for byte.
extern const std::string_view kRefusalPage;

struct Refusal {
  int status = 403;
  std::string contentType;
  std::string body;
};

// The game's top-level pages get a short HTML notice (status 200); everything else a 403.
Refusal refusalFor(std::string_view path);
