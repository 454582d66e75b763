#pragma once
// kavro-world's hostile answers as fault switches, for the suites that meet them.
#include <cstddef>

#include "world/world.h"

// Decoded, four times the largest size cap; made in about a second.
constexpr size_t kBomb = size_t{256} << 20;

inline world::Fault hostile(world::Hostile kind, size_t size, bool chunked = false) {
  world::Fault fault;
  fault.hostile = kind;
  fault.hostileSize = size;
  fault.chunked = chunked;
  return fault;
}
