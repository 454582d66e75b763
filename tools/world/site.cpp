/*
 * Fills a Site from a world folder, stopping at the first required part that cannot be read.
 */
#include "site.h"

#include "fileio.h"

namespace world {
namespace {

std::optional<util::JsonDocument> ReadObject(const std::string& file) {
  auto text = ReadFile(file);
  return text ? util::JsonParseObject(*text) : std::nullopt;
}

}  // namespace

// Returns an error text, or none on success. A failure can leave site partly filled, so pass a
// fresh one and discard it on error.
std::optional<std::string> LoadSite(const std::string& folder, Site& site) {
  site.folder = folder;
  auto config = ReadObject(folder + "/world.json");
  if (!config) return folder + "/world.json is missing or not a JSON object (make the world first)";
  if (auto game = util::JsonString(*config, "game")) site.game = std::string(*game);
  auto release = ReadObject(folder + "/release.json");
  if (!release) return folder + "/release.json is missing or not a JSON object";
  site.release = std::move(*release);
  // The manifest is optional: without it the fingerprint stays empty.
  if (auto manifest = ReadObject(folder + "/data/" + std::string(kManifestName))) {
    site.fingerprint = std::string(util::JsonString(*manifest, "codex").value_or(""));
  }
  return site.chunks.load(folder);
}

}  // namespace world
