/*
 * Makes placeholder content for a world: PNG images, WAV tones, noise files and the colour values
 * for the images. The two encoders build the whole file in memory and return its bytes, while the
 * noise writer streams to disk. Be32 and Le append integers in the byte order each format needs,
 * and Next supplies repeatable pseudo-random numbers, so equal arguments give equal pixels and
 * noise.
 */
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <zlib.h>

namespace world {
namespace {

void Be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void Le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The length counts the data alone, but the checksum covers the type and the data.
void PngChunk(std::string& png, const char* type, const std::string& data) {
  Be32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  Be32(png,
       static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A xorshift step. A state of zero would stay zero.
uint64_t Next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

std::string MakePng(uint32_t rgb, int size, uint64_t seed) {
  uint64_t state = seed * 2654435761ULL + 1;
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // filter type: none
    for (int x = 0; x < size; ++x) {
      // One grain from -20 to 20 is shared by the three channels, so brightness varies and not
      // hue, except where a channel is clamped. With 0x336699 and a grain of 20, the pixel is 71,
      // 122, 173.
      int grain = static_cast<int>(Next(state) % 41) - 20;
      for (int shift : {16, 8, 0}) {
        int c = static_cast<int>((rgb >> shift) & 0xff) + grain;
        raw += static_cast<char>(c < 0 ? 0 : c > 255 ? 255 : c);
      }
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  // compressBound gave an upper limit; this cuts the buffer to the size really used.
  packed.resize(packedSize);

  std::string header;
  Be32(header, static_cast<uint32_t>(size));
  Be32(header, static_cast<uint32_t>(size));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PngChunk(png, "IHDR", header);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", "");
  return png;
}

std::string MakeWav(const std::vector<double>& notes, int noteMs) {
  constexpr uint32_t kRate = 22050;
  const uint32_t perNote = kRate * static_cast<uint32_t>(noteMs) / 1000;
  std::string samples;
  for (double hz : notes) {
    for (uint32_t i = 0; i < perNote; ++i) {
      double t = static_cast<double>(i) / kRate;
      // Fades each note in and out over 0.02 * 22050 = 441 samples, since a sudden start or end
      // would click.
      double edge = std::min(1.0, std::min(i, perNote - i) / (0.02 * kRate));
      double v = 0.3 * edge * std::sin(2 * std::numbers::pi * hz * t);
      Le(samples, static_cast<uint32_t>(static_cast<int16_t>(v * 32767)) & 0xffff, 2);
    }
  }
  std::string wav = "RIFF";
  // 36 is the header after this field: 4 for WAVE, 24 for the format chunk and 8 for the data
  // chunk's own header.
  Le(wav, static_cast<uint32_t>(36 + samples.size()), 4);
  wav += "WAVEfmt ";
  Le(wav, 16, 4);
  Le(wav, 1, 2);  // PCM
  Le(wav, 1, 2);  // mono
  Le(wav, kRate, 4);
  Le(wav, kRate * 2, 4);
  Le(wav, 2, 2);
  Le(wav, 16, 2);
  wav += "data";
  Le(wav, static_cast<uint32_t>(samples.size()), 4);
  return wav + samples;
}

bool WriteNoiseFile(const std::string& file, uint64_t count, uint64_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 0x2545f4914f6cdd1dULL;
  // 131072 words of 8 bytes, so the file is written 1 MiB at a time whatever its size.
  std::vector<uint64_t> block(1 << 17);
  while (count > 0 && out) {
    for (auto& word : block) word = Next(state);
    size_t bytes = static_cast<size_t>(std::min<uint64_t>(count, block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    count -= bytes;
  }
  // Pushes out buffered bytes, so a late write error still shows in the result.
  out.flush();
  return static_cast<bool>(out);
}

// Accepts exactly "#" and six hex digits in either case: "#336699" gives 0x336699, with red in the
// high byte as MakePng reads it.
std::optional<uint32_t> ParseColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(1)) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace world
