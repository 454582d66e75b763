// The request handler side by side with its peers, in one run: local files against read() in
// 512 KiB pieces, pass-through against curl from the same kavro-world, a small request's
// latency, resident memory while streaming 1 GB, a chunk answer against a plain parse+write, and
// a chunk answer whose codex shard must first be read from disk and inflated.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "handler/chunk_json.h"
#include "handler/handler.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "world/fileio.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;
using platform::MainLoop;

constexpr size_t kLocalSize = 128 << 20;
constexpr size_t kStreamSize = 256 << 20;
constexpr size_t kHugeSize = size_t{1} << 30;

class NoUI : public KavroUI {
 public:
  void wardenStop(const std::string&) override {}
  void wardenUpdateNeeded(const JsonValue&) override {}
  void wardenUpdateAvailable(const JsonValue&) override {}
  void wardenNote(const std::string&, const std::optional<std::string>&) override {}
};

// A task that takes every piece and drops it, as a page reading a body would.
class DrainTask : public platform::SchemeTask {
 public:
  explicit DrainTask(const std::string& path) {
    request_.url = KavroAppURL(path);
    request_.method = "GET";
  }
  const platform::SchemeRequest& request() const override { return request_; }
  void didReceiveResponse(const platform::SchemeResponse& response) override { status = response.status; }
  void didReceiveData(std::string_view piece) override {
    received += piece.size();
    if (onPiece) onPiece();
  }
  void didFinish() override { done = true; }
  void didFailWithError(const platform::SchemeError&) override { done = failed = true; }

  int status = 0;
  size_t received = 0;
  bool done = false;
  bool failed = false;
  std::function<void()> onPiece;

 private:
  platform::SchemeRequest request_;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The rigs cannot run without a network layer.
std::unique_ptr<platform::HttpSession> newSession() {
  std::string why;
  auto session = platform::HttpSession::create(&why);
  if (!session) throw std::runtime_error(why);
  return session;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file of random bytes (so no layer can shortcut it), written once.
void writeNoise(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t seed = 7;
  for (size_t done = 0; done < size; done += block.size()) {
    for (auto& b : block) b = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// One kavro-world serving the big pages, a warden whose data folder holds one large verified
// file, and a handler over both.
struct Rig {
  Rig() {
    gchar* made = g_dir_make_tmp("kavro-handler-bench-XXXXXX", nullptr);
    root = made;
    g_free(made);
    fs::path source = root / "source";
    writeText(source / "world.json", R"({"game":"Quilm","v":1})");
    writeText(source / "news.json", R"({"items":[]})");
    writeText(source / "pages" / "index.html", "<!doctype html>\n");
    writeText(source / "pages" / "small.txt", "small\n");
    world::MakeOptions options;
    options.source = source.string();
    options.out = (root / "world").string();
    if (auto error = world::makeWorld(options)) throw std::runtime_error(*error);
    writeNoise(root / "world" / "pages" / "p256.bin", kStreamSize);
    writeNoise(root / "world" / "pages" / "g1.bin", kHugeSize);
    server = std::make_unique<world::World>(options.out);
    if (server->start() <= 0) throw std::runtime_error(server->error());

    fs::path data = root / "data";
    writeNoise(data / "packs" / "big.bin", kLocalSize);
    writeText(data / ".have.json", R"({"packs/big.bin":"bench"})");
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<KavroWarden>(server->url(), data.string(), std::nullopt, ui, newSession(), *defaults);
    std::string why;
    handler = KavroHandler::create(server->url(), *warden, ui, KAVRO_RESOURCES_DIR, &why);
    if (!handler) throw std::runtime_error(why);
    ::sync();  // the files' write-back is over before anything is timed
  }
  ~Rig() {
    handler.reset();
    warden.reset();
    server->stop();
    fs::remove_all(root);
  }

  // One request through the handler, drained to its end.
  std::shared_ptr<DrainTask> get(const std::string& path, std::function<void()> onPiece = nullptr) {
    auto task = std::make_shared<DrainTask>(path);
    task->onPiece = std::move(onPiece);
    handler->startURLSchemeTask(task);
    MainLoop::runUntil([&] { return task->done; }, 600);
    return task;
  }

  fs::path root;
  std::shared_ptr<NoUI> ui = std::make_shared<NoUI>();
  std::unique_ptr<world::World> server;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<KavroWarden> warden;
  std::unique_ptr<KavroHandler> handler;
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_LocalFile_Handler(benchmark::State& state) {
  rig();  // made before the clock starts
  for (auto _ : state) {
    auto task = rig().get("/packs/big.bin");
    if (task->received != kLocalSize) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLocalSize));
}
BENCHMARK(BM_LocalFile_Handler)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_LocalFile_Read512K(benchmark::State& state) {
  std::string file = (rig().root / "data" / "packs" / "big.bin").string();
  std::vector<char> buffer(512 * 1024);
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    if (total != kLocalSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLocalSize));
}
BENCHMARK(BM_LocalFile_Read512K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_PassThrough256MB_Handler(benchmark::State& state) {
  rig();  // made before the clock starts
  for (auto _ : state) {
    auto task = rig().get("/p256.bin");
    if (task->received != kStreamSize) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
}
BENCHMARK(BM_PassThrough256MB_Handler)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The curl program's own transfer time (its start-up is not counted).
double curlSeconds(const std::string& url) {
  std::string command = "curl -s -o /dev/null -w '%{time_total} %{size_download}' '" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = -1;
  double size = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%lf %lf", &seconds, &size) != 2) seconds = -1;
    pclose(pipe);
  }
  return seconds;
}

void BM_PassThrough256MB_Curl(benchmark::State& state) {
  rig();  // made before the clock starts
  for (auto _ : state) {
    double seconds = curlSeconds(rig().server->url() + "/p256.bin");
    if (seconds <= 0) state.SkipWithError("curl failed");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
}
BENCHMARK(BM_PassThrough256MB_Curl)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5);

// Latency of one small request, with the median over every request of the run.
template <typename Fetch>
void smallRequests(benchmark::State& state, Fetch fetch) {
  std::vector<double> latencies;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    fetch();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
}

void BM_Small_Handler(benchmark::State& state) {
  rig().get("/small.txt");  // the connection is open and kept
  smallRequests(state, [] { rig().get("/small.txt"); });
}
BENCHMARK(BM_Small_Handler)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_Small_LibcurlDirect(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string url = rig().server->url() + "/small.txt";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(easy);
  smallRequests(state, [&] {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
  });
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_Small_LibcurlDirect)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

void BM_Small_CurlProgram(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    double seconds = curlSeconds(rig().server->url() + "/small.txt");
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
}
BENCHMARK(BM_Small_CurlProgram)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

void BM_Stream1GB_Resident(benchmark::State& state) {
  rig();  // made before the clock starts
  for (auto _ : state) {
    rig().get("/small.txt");
    long before = residentKiB();
    long peak = before;
    auto task = rig().get("/g1.bin", [&] { peak = std::max(peak, residentKiB()); });
    if (task->received != kHugeSize) state.SkipWithError("short answer");
    state.counters["rss_growth_MB"] = static_cast<double>(peak - before) / 1024.0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHugeSize));
}
BENCHMARK(BM_Stream1GB_Resident)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A chunk answer of about 1 MB naming 200 chunks whose codex blocks sit in cached shards.
struct ChunkRig {
  ChunkRig() {
    gchar* made = g_dir_make_tmp("kavro-chunk-bench-XXXXXX", nullptr);
    root = made;
    g_free(made);
    JsonDocument answer(rapidjson::kObjectType);
    auto& a = answer.GetAllocator();
    JsonValue edits(rapidjson::kObjectType), nocodex(rapidjson::kArrayType);
    std::map<std::string, JsonDocument> shards;
    for (int i = 0; i < 200; ++i) {
      int x = i % 40, z = i / 40;  // two shards
      std::string key = std::to_string(x) + "," + std::to_string(z);
      nocodex.PushBack(JsonValue(key.c_str(), a), a);
      JsonValue blocks(rapidjson::kObjectType);
      for (int b = 0; b < 300; ++b) {
        std::string block = std::to_string(b % 16) + "," + std::to_string(b / 16) + "," + std::to_string(i % 9);
        blocks.AddMember(JsonValue(block.c_str(), a), JsonValue(rapidjson::StringRef(b % 2 ? "torch" : "planks")), a);
      }
      edits.AddMember(JsonValue(key.c_str(), a), blocks, a);
      std::string shard = "codex/codex_" + std::to_string(x / 32) + "_0.json.gz";
      auto& doc = shards[shard];
      if (!doc.IsObject()) doc.SetObject();
      JsonValue codex(rapidjson::kObjectType);
      for (int b = 0; b < 64; ++b) {
        std::string block = std::to_string(b % 16) + "," + std::to_string(b / 16 + 20) + "," + std::to_string(i % 9);
        codex.AddMember(JsonValue(block.c_str(), doc.GetAllocator()),
                        JsonValue(rapidjson::StringRef(b % 3 ? "stone" : "grass")), doc.GetAllocator());
      }
      JsonValue entry(rapidjson::kObjectType);
      entry.AddMember("blocks", codex, doc.GetAllocator());
      doc.AddMember(JsonValue(key.c_str(), doc.GetAllocator()), entry, doc.GetAllocator());
    }
    answer.AddMember("codex", "fp", a);
    answer.AddMember("edits", edits, a);
    answer.AddMember("nocodex", nocodex, a);
    body = JsonWrite(answer);
    for (const auto& [path, doc] : shards) {
      platform::createDirectories((root / "data" / "codex").string());
      platform::writeAtomically((root / "data" / path).string(), world::GzipCompress(JsonWrite(doc)));
    }
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<KavroWarden>("http://127.0.0.1:9", (root / "data").string(), std::nullopt,
                                           std::make_shared<NoUI>(), newSession(), *defaults);
  }
  ~ChunkRig() { fs::remove_all(root); }

  fs::path root;
  std::string body;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<KavroWarden> warden;
};

ChunkRig& chunkRig() {
  static ChunkRig instance;
  return instance;
}

void BM_ChunkAnswer_Complete(benchmark::State& state) {
  auto& c = chunkRig();
  auto blocksFor = [&](const std::string& key) { return c.warden->codexBlocksFor(key); };
  ChunkAnswer warm = completeChunkAnswer(c.body, blocksFor);
  if (warm.body.size() <= c.body.size()) state.SkipWithError("nothing was filled in");
  for (auto _ : state) benchmark::DoNotOptimize(completeChunkAnswer(c.body, blocksFor));
  state.counters["answer_KB"] = static_cast<double>(c.body.size()) / 1024.0;
  state.counters["completed_KB"] = static_cast<double>(warm.body.size()) / 1024.0;
}
BENCHMARK(BM_ChunkAnswer_Complete)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ChunkAnswer_ParseWrite(benchmark::State& state) {
  auto& c = chunkRig();
  for (auto _ : state) {
    auto doc = JsonParse(c.body);
    benchmark::DoNotOptimize(JsonWrite(*doc));
  }
}
BENCHMARK(BM_ChunkAnswer_ParseWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

// A chunk answer naming 16 chunks of one codex shard that is not in the warden's cache yet, so
// the shard is read from disk (page cache warm), inflated and parsed before the answer is
// completed. The argument is the codex blocks per chunk of the shard's 1,024 chunks: 64 makes a
// shard of about 1.1 MB of JSON, 2,800 one of about 48 MB.
struct ColdShardRig {
  explicit ColdShardRig(int blocksPerChunk) {
    gchar* made = g_dir_make_tmp("kavro-cold-shard-bench-XXXXXX", nullptr);
    root = made;
    g_free(made);
    std::string shard = "{";
    for (int chunk = 0; chunk < 1024; ++chunk) {
      if (chunk) shard += ',';
      shard += "\"" + std::to_string(chunk % 32) + "," + std::to_string(chunk / 32) + "\":{\"blocks\":{";
      for (int b = 0; b < blocksPerChunk; ++b) {
        if (b) shard += ',';
        shard += "\"" + std::to_string(b % 16) + "," + std::to_string(b / 256) + "," + std::to_string(b / 16 % 16) +
                 "\":\"" + (b % 3 ? "stone" : "grass") + "\"";
      }
      shard += "}}";
    }
    shard += "}";
    shardBytes = shard.size();
    platform::createDirectories((root / "data" / "codex").string());
    platform::writeAtomically((root / "data" / shardPath).string(), world::GzipCompress(shard));
    std::string nocodex, edits;
    for (int i = 0; i < 16; ++i) {
      std::string key = "\"" + std::to_string(i * 2) + "," + std::to_string(i) + "\"";
      nocodex += (i ? "," : "") + key;
      edits += (i ? "," : "") + key + ":{\"1,1,1\":\"torch\",\"2,1,1\":\"planks\"}";
    }
    body = R"({"codex":"fp","edits":{)" + edits + R"(},"nocodex":[)" + nocodex + "]}";
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<KavroWarden>("http://127.0.0.1:9", (root / "data").string(), std::nullopt,
                                           std::make_shared<NoUI>(), *defaults);
  }
  ~ColdShardRig() { fs::remove_all(root); }

  const std::string shardPath = "codex/codex_0_0.json.gz";
  fs::path root;
  size_t shardBytes = 0;
  std::string body;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<KavroWarden> warden;
};

void BM_ChunkAnswer_ColdShard(benchmark::State& state) {
  ColdShardRig c(static_cast<int>(state.range(0)));
  auto blocksFor = [&](const std::string& key) { return c.warden->codexBlocksFor(key); };
  for (auto _ : state) {
    state.PauseTiming();
    c.warden->forget(c.shardPath);  // the parsed shard is freed outside the clock
    state.ResumeTiming();
    ChunkAnswer answer = completeChunkAnswer(c.body, blocksFor);
    if (answer.body.size() <= c.body.size()) state.SkipWithError("nothing was filled in");
  }
  state.counters["shard_MB"] = static_cast<double>(c.shardBytes) / 1e6;
}
BENCHMARK(BM_ChunkAnswer_ColdShard)->Arg(64)->Arg(2800)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
