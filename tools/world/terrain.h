#pragma once
#include <cstdint>

#include "util/json.h"

namespace world {

struct TerrainOptions {
  uint64_t seed = 1;
  int64_t fromX = 0, fromZ = 0;  // chunk coordinates, both corners included
  int64_t toX = 0, toZ = 0;
  int size = 16;  // blocks along a chunk's side
};

// Codex chunks of a rolling landscape: {"x,z": {"blocks": {"bx,y,bz": "grass", ...}}}, where
// bx and bz run from 0 to size - 1 inside the chunk and y is the height.
util::JsonDocument GenerateTerrain(const TerrainOptions& options);

}  // namespace world
