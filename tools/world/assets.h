#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace world {

// A size x size RGB PNG of `rgb` (0xRRGGBB) with a little per-pixel grain.
std::string MakePng(uint32_t rgb, int size, uint64_t seed);

// 16-bit mono 22050 Hz WAV: the notes (Hz) in turn, each noteMs long, softened at both ends.
std::string MakeWav(const std::vector<double>& notes, int noteMs);

// Writes `count` bytes of seeded pseudo-random data (incompressible) to file.
bool WriteNoiseFile(const std::string& file, uint64_t count, uint64_t seed);

// "#5a8f3a" -> 0x5a8f3a.
std::optional<uint32_t> ParseColor(const std::string& text);

}  // namespace world
