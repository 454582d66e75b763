#pragma once
#include <optional>
#include <string>

#include "chunks.h"
#include "util/json.h"
#include "world.h"

namespace world {

inline constexpr std::string_view kDataPrefix = "/kavro-data/";
inline constexpr std::string_view kManifestName = "manifest.json";

// A world folder, loaded for serving.
struct Site {
  std::string folder;
  std::string game = "Quilm";
  util::JsonDocument release;  // the release document before the run-time options
  std::string fingerprint;     // the manifest's "codex", or ""
  Chunks chunks;

  std::string manifestUrl() const { return std::string(kDataPrefix) + std::string(kManifestName); }
  std::string keyPath() const { return folder + "/key.pem"; }
};

// Reads world.json, release.json, the manifest's codex fingerprint, the shards and the edits.
std::optional<std::string> LoadSite(const std::string& folder, Site& site);

}  // namespace world
