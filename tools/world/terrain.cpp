/*
 * Generates block chunks from a seed, with the same options giving the same landscape.
 * GenerateTerrain walks the chunk rectangle and calls Column for each block column; Column gets
 * its ground level from Height, which blends two layers of hashed noise. Everything depends on
 * world coordinates and the seed alone, so chunks generated separately meet without a seam.
 */
#include "terrain.h"

#include <cmath>
#include <string>

namespace world {
namespace {

// The highest y that is filled with water.
constexpr int kSeaLevel = 6;

// Each step is reversible, so two different inputs cannot give the same output. The unsigned
// arithmetic wraps by design.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

double Hash01(uint64_t seed, int64_t x, int64_t z) {
  // Mixing z before combining it with x makes (1, 2) and (2, 1) hash differently.
  uint64_t h = Mix(seed ^ Mix(static_cast<uint64_t>(x) ^ Mix(static_cast<uint64_t>(z))));
  // The shift keeps 53 bits, which a double holds exactly, and the divisor is 2^53, so the result
  // stays below 1.
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Smoothly interpolated lattice noise in [0, 1).
double ValueNoise(uint64_t seed, double x, double z) {
  // floor, unlike a plain cast, also works below zero: -0.5 belongs to cell -1 with fraction 0.5.
  int64_t x0 = static_cast<int64_t>(std::floor(x)), z0 = static_cast<int64_t>(std::floor(z));
  double fx = x - static_cast<double>(x0), fz = z - static_cast<double>(z0);
  // The curve is flat at 0 and 1, so neighbouring cells join without a crease.
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  double sx = smooth(fx), sz = smooth(fz);
  double a = Hash01(seed, x0, z0), b = Hash01(seed, x0 + 1, z0);
  double c = Hash01(seed, x0, z0 + 1), d = Hash01(seed, x0 + 1, z0 + 1);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sz;
}

int Height(uint64_t seed, int64_t x, int64_t z) {
  double n = 0.7 * ValueNoise(seed, static_cast<double>(x) / 24.0, static_cast<double>(z) / 24.0) +
             0.3 * ValueNoise(seed + 1, static_cast<double>(x) / 7.0, static_cast<double>(z) / 7.0);
  // Gives heights from 2 to 14, so the stone two below the surface does not go under 0. A noise
  // value of 0.5 gives 8.
  return 2 + static_cast<int>(std::lround(n * 12.0));
}

void Put(util::JsonValue& blocks, int bx, int y, int bz, const char* kind, util::JsonDocument::AllocatorType& a) {
  std::string key = std::to_string(bx) + "," + std::to_string(y) + "," + std::to_string(bz);
  // The key is copied but kind is only referenced, so pass string literals or text that outlives
  // the document.
  blocks.AddMember(util::JsonValue(key.c_str(), a), util::JsonValue(rapidjson::StringRef(kind)), a);
}

// The top three blocks of one column, plus water over low ground and now and then a tree.
void Column(util::JsonValue& blocks, uint64_t seed, int64_t x, int64_t z, int bx, int bz,
            util::JsonDocument::AllocatorType& a) {
  int h = Height(seed, x, z);
  bool shore = h <= kSeaLevel + 1;
  Put(blocks, bx, h, bz, shore ? "sand" : "grass", a);
  Put(blocks, bx, h - 1, bz, shore ? "sand" : "dirt", a);
  Put(blocks, bx, h - 2, bz, "stone", a);
  // Height 3 gets water at 4, 5 and 6; at 6 or 7 the sand stays dry.
  for (int y = h + 1; y <= kSeaLevel; ++y) Put(blocks, bx, y, bz, "water", a);
  if (!shore && Hash01(seed + 7, x, z) < 0.015) {
    Put(blocks, bx, h + 1, bz, "wood", a);
    Put(blocks, bx, h + 2, bz, "wood", a);
    Put(blocks, bx, h + 3, bz, "leaves", a);
  }
}

}  // namespace

util::JsonDocument GenerateTerrain(const TerrainOptions& options) {
  util::JsonDocument chunks(rapidjson::kObjectType);
  auto& a = chunks.GetAllocator();
  for (int64_t cx = options.fromX; cx <= options.toX; ++cx) {
    for (int64_t cz = options.fromZ; cz <= options.toZ; ++cz) {
      util::JsonValue blocks(rapidjson::kObjectType);
      for (int bx = 0; bx < options.size; ++bx) {
        for (int bz = 0; bz < options.size; ++bz) {
          // Converts to world coordinates: with size 16, chunk -1 covers -16 to -1.
          Column(blocks, options.seed, cx * options.size + bx, cz * options.size + bz, bx, bz, a);
        }
      }
      util::JsonValue entry(rapidjson::kObjectType);
      entry.AddMember("blocks", blocks, a);
      std::string key = std::to_string(cx) + "," + std::to_string(cz);
      chunks.AddMember(util::JsonValue(key.c_str(), a), entry, a);
    }
  }
  return chunks;
}

}  // namespace world
