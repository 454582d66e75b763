/*
 * Times hashing, gunzip and version comparison with Google Benchmark. Inputs are built before the
 * timed loop, and results go through DoNotOptimize so the compiler cannot drop the calls.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "util/gunzip.h"
#include "util/seal.h"
#include "util/version.h"
#include "world/fileio.h"

namespace {

// A codex-shard-like JSON object of roughly `bytes` bytes.
std::string shardJson(size_t bytes) {
  std::string json = "{";
  // Size is tested only between whole chunks, so the text ends somewhat over the request; 0 gives
  // "{}".
  for (int chunk = 0; json.size() < bytes; ++chunk) {
    if (chunk) json += ',';
    json += "\"" + std::to_string(chunk % 32) + "," + std::to_string(chunk / 32) + "\":{\"blocks\":{";
    for (int b = 0; b < 64; ++b) {
      if (b) json += ',';
      // For chunk 33, whose key is "1,1", block 17 becomes "1,1,5":"stone".
      json += "\"" + std::to_string(b % 16) + "," + std::to_string(b / 16) + "," + std::to_string(chunk % 7) + "\":\"" +
              (b % 3 ? "stone" : "grass") + "\"";
    }
    json += "}}";
  }
  return json + "}";
}

void BM_SHA256Hex(benchmark::State& state) {
  std::string bytes(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) benchmark::DoNotOptimize(util::KavroSHA256Hex(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SHA256Hex)->Arg(1 << 10)->Arg(1 << 20);

void BM_Gunzip(benchmark::State& state) {
  std::string json = shardJson(static_cast<size_t>(state.range(0)));
  std::string gz = world::GzipCompress(json);
  for (auto _ : state) benchmark::DoNotOptimize(util::KavroGunzip(gz));
  // Throughput counts the inflated bytes, taken from json.size() because shardJson overshoots its
  // argument.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_Gunzip)->Arg(773 << 10)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

void BM_VersionCompare(benchmark::State& state) {
  // The second parts, 2 and 10, order differently as numbers and as text.
  for (auto _ : state) benchmark::DoNotOptimize(util::KavroVersionCompare("1.2", "1.10.3"));
}
BENCHMARK(BM_VersionCompare);

}  // namespace
