// The request handler side by side with its peers, in one run: local files against read() in
// 512 KiB pieces, a page's worth of small assets with 16 requests in flight against open() and
// read() of the same files, pass-through against curl from the same kavro-world, a small request's
// latency, resident memory while streaming 1 GB, a chunk answer against a plain parse+write, and
// a chunk answer whose codex shard must first be read from disk and inflated.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "handler/chunk_json.h"
#include "handler/handler.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "util/gunzip.h"
#include "window/gtk/piece_stream.h"
#include "world/fileio.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;
using platform::MainLoop;

constexpr size_t kLocalSize = 128 << 20;
constexpr size_t kStreamSize = 256 << 20;
constexpr size_t kHugeSize = size_t{1} << 30;

class NoUI : public warden::KavroUI {
 public:
  void wardenStop(const std::string&) override {}
  void wardenUpdateNeeded(const util::JsonValue&) override {}
  void wardenUpdateAvailable(const util::JsonValue&) override {}
  void wardenNote(const std::string&, const std::optional<std::string>&) override {}
};

// A task that takes every piece and drops it, as a page reading a body would.
class DrainTask : public window::SchemeTask {
 public:
  explicit DrainTask(const std::string& path) {
    request_.url = config::KavroAppURL(path);
    request_.method = "GET";
  }
  const window::SchemeRequest& request() const override { return request_; }
  void didReceiveResponse(const window::SchemeResponse& response) override { status = response.status; }
  void didReceiveData(std::string_view piece) override {
    received += piece.size();
    if (onPiece) onPiece();
  }
  void didFinish() override { done = true; }
  void didFailWithError(const window::SchemeError&) override { done = failed = true; }

  int status = 0;
  size_t received = 0;
  bool done = false;
  bool failed = false;
  std::function<void()> onPiece;

 private:
  window::SchemeRequest request_;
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
std::unique_ptr<http::HttpSession> newSession() {
  std::string why;
  auto session = http::HttpSession::create(&why);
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
    warden =
        std::make_unique<warden::KavroWarden>(server->url(), data.string(), std::nullopt, *ui, newSession(), *defaults);
    std::string why;
    handler = handler::KavroHandler::create(server->url(), *warden, *ui, KAVRO_RESOURCES_DIR, &why);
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
  std::unique_ptr<warden::KavroWarden> warden;
  std::unique_ptr<handler::KavroHandler> handler;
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

// A page's assets: 2,000 files of 8 to 256 KB, most of them small, as textures, sounds and JSON
// files are (a fixed seed; about 120 MB in all), verified in a data folder of their own.
constexpr int kAssetCount = 2000;
constexpr int kAssetsInFlight = 16;

struct AssetRig {
  AssetRig() {
    gchar* made = g_dir_make_tmp("kavro-assets-bench-XXXXXX", nullptr);
    root = made;
    g_free(made);
    fs::path data = root / "data";
    std::mt19937 random(14);
    std::uniform_real_distribution<double> unit(0, 1);
    std::string have = "{";
    for (int i = 0; i < kAssetCount; ++i) {
      // 8 KB times 32 to a power skewed towards 0: the median file is about 40 KB.
      size_t size = static_cast<size_t>(8000 * std::pow(32.0, std::pow(unit(random), 1.3)));
      std::string name = "tex/a" + std::to_string(i) + ".bin";
      writeNoise(data / name, size);
      paths.push_back("/" + name);
      files.push_back((data / name).string());
      sizes.push_back(size);
      total += size;
      have += std::string(i ? "," : "") + "\"" + name + "\":\"bench\"";
    }
    writeText(data / ".have.json", have + "}");
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<warden::KavroWarden>("http://127.0.0.1:9", data.string(), std::nullopt, *ui, newSession(),
                                                   *defaults);
    std::string why;
    handler = handler::KavroHandler::create("http://127.0.0.1:9", *warden, *ui, KAVRO_RESOURCES_DIR, &why);
    if (!handler) throw std::runtime_error(why);
    ::sync();
  }
  // Drops the files' pages from the page cache, so that the next reads wait for the disk;
  // answers the share of their pages that is gone.
  double evict() const {
    size_t pages = 0;
    size_t gone = 0;
    long pageSize = ::sysconf(_SC_PAGESIZE);
    for (size_t i = 0; i < files.size(); ++i) {
      int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      void* map = ::mmap(nullptr, sizes[i], PROT_READ, MAP_SHARED, fd, 0);
      std::vector<unsigned char> resident((sizes[i] + static_cast<size_t>(pageSize) - 1) /
                                          static_cast<size_t>(pageSize));
      if (map != MAP_FAILED && ::mincore(map, sizes[i], resident.data()) == 0) {
        pages += resident.size();
        gone += static_cast<size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); }));
      }
      if (map != MAP_FAILED) ::munmap(map, sizes[i]);
      ::close(fd);
    }
    return pages ? static_cast<double>(gone) / static_cast<double>(pages) : 0;
  }

  // Reads every file once, so that the page cache holds them all again after a cold run.
  void warm() const {
    for (const auto& file : files) benchmark::DoNotOptimize(platform::readFile(file));
  }

  ~AssetRig() {
    handler.reset();
    warden.reset();
    fs::remove_all(root);
  }

  fs::path root;
  std::vector<std::string> paths;  // as the page asks for them
  std::vector<std::string> files;  // on disk
  std::vector<size_t> sizes;
  size_t total = 0;
  std::shared_ptr<NoUI> ui = std::make_shared<NoUI>();
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<warden::KavroWarden> warden;
  std::unique_ptr<handler::KavroHandler> handler;
};

AssetRig& assetRig() {
  static AssetRig instance;
  return instance;
}

// A task whose body goes into the piece stream the web view reads, and is read out of it in the
// engine's 8 KiB reads once the answer is complete: every copy the real path makes is made here.
class StreamTask : public window::SchemeTask {
 public:
  explicit StreamTask(const std::string& path, std::function<void(StreamTask&)> ended) : ended_(std::move(ended)) {
    request_.url = config::KavroAppURL(path);
    request_.method = "GET";
    request_.mainDocumentURL = config::KavroAppURL("/");
  }
  const window::SchemeRequest& request() const override { return request_; }
  void didReceiveResponse(const window::SchemeResponse& response) override {
    status = response.status;
    stream_ = window::pieceStreamNew();
  }
  void didReceiveData(std::string_view piece) override { window::pieceStreamPush(stream_.get(), piece); }
  void didReceivePiece(window::Piece piece) override { window::pieceStreamPushPiece(stream_.get(), std::move(piece)); }
  size_t unreadBytes() const override { return stream_ ? window::pieceStreamQueued(stream_.get()) : 0; }
  void didFinish() override {
    window::pieceStreamFinish(stream_.get());
    char buffer[8192];
    for (gssize n; (n = g_input_stream_read(stream_.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0;) {
      received += static_cast<size_t>(n);
    }
    ended_(*this);
  }
  void didFailWithError(const window::SchemeError&) override {
    failed = true;
    ended_(*this);
  }

  int status = 0;
  size_t received = 0;
  bool failed = false;
  double started = 0;

 private:
  window::SchemeRequest request_;
  window::GRef<GInputStream> stream_;
  std::function<void(StreamTask&)> ended_;
};

double nowMicros() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Per-file figures beside the total: the mean time per file over the run, and for the handler
// the 50th and 99th percentile of the time per request (start to finish, with 15 others in flight).
// The argument 0 reads from the page cache; 1 drops the files from it before each run (outside
// the clock), so every file waits for the disk.
template <typename Serve>
void assets(benchmark::State& state, Serve serve) {
  AssetRig& r = assetRig();  // made before the clock starts
  std::vector<double> perRequest;
  double spent = 0;
  bool cold = state.range(0) == 1;
  double evicted = 0;
  if (!cold) r.warm();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      evicted += r.evict();
      state.ResumeTiming();
    }
    double t0 = nowMicros();
    if (!serve(r, perRequest)) state.SkipWithError("an asset came back wrong");
    spent += nowMicros() - t0;
  }
  if (cold) state.counters["evicted_share"] = evicted / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.total));
  state.counters["per_file_us"] = spent / static_cast<double>(state.iterations() * kAssetCount);
  state.counters["MB"] = static_cast<double>(r.total) / 1e6;
  if (perRequest.empty()) return;
  std::sort(perRequest.begin(), perRequest.end());
  state.counters["p50_us"] = perRequest[perRequest.size() / 2];
  state.counters["p99_us"] = perRequest[perRequest.size() * 99 / 100];
}

// Every asset through the handler, 16 at a time; true when each came back whole.
bool serveAssets(AssetRig& r, std::vector<double>& perRequest) {
  std::vector<std::shared_ptr<StreamTask>> tasks;
  tasks.reserve(kAssetCount);
  int ended = 0;
  int asked = kAssetsInFlight;
  std::function<void()> startNext;
  auto onEnded = [&](StreamTask& task) {
    ++ended;
    perRequest.push_back(nowMicros() - task.started);
    // The web view starts a request on a turn of its own, never from inside an answer.
    if (asked < kAssetCount) {
      ++asked;
      MainLoop::post(startNext);
    }
  };
  startNext = [&] {
    auto task = std::make_shared<StreamTask>(r.paths[tasks.size()], onEnded);
    tasks.push_back(task);
    task->started = nowMicros();
    r.handler->startURLSchemeTask(task);
  };
  for (int i = 0; i < kAssetsInFlight; ++i) startNext();
  MainLoop::runUntil([&] { return ended == kAssetCount; }, 600);
  if (ended != kAssetCount) return false;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i]->failed || tasks[i]->status != 200 || tasks[i]->received != r.sizes[i]) return false;
  }
  return true;
}

void BM_Assets_Handler(benchmark::State& state) { assets(state, serveAssets); }
BENCHMARK(BM_Assets_Handler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The peer: each file opened, its size read, and read whole into a buffer of that size.
void BM_Assets_OpenRead(benchmark::State& state) {
  assets(state, [](AssetRig& r, std::vector<double>&) {
    size_t total = 0;
    for (const auto& file : r.files) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      ::fstat(fd, &info);
      auto size = static_cast<size_t>(info.st_size);
      auto buffer = std::make_unique_for_overwrite<char[]>(size);
      for (ssize_t n; (n = ::read(fd, buffer.get(), size)) > 0;) total += static_cast<size_t>(n);
      benchmark::DoNotOptimize(buffer.get());
      ::close(fd);
    }
    return total == r.total;
  });
}
BENCHMARK(BM_Assets_OpenRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The other peer: pread into one buffer made once, large enough for the largest file.
void BM_Assets_PreadOneBuffer(benchmark::State& state) {
  std::vector<char> buffer(*std::max_element(assetRig().sizes.begin(), assetRig().sizes.end()));
  assets(state, [&](AssetRig& r, std::vector<double>&) {
    size_t total = 0;
    for (const auto& file : r.files) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
      if (n > 0) total += static_cast<size_t>(n);
      benchmark::DoNotOptimize(buffer.data());
      ::close(fd);
    }
    return total == r.total;
  });
}
BENCHMARK(BM_Assets_PreadOneBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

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
    util::JsonDocument answer(rapidjson::kObjectType);
    auto& a = answer.GetAllocator();
    util::JsonValue edits(rapidjson::kObjectType), nocodex(rapidjson::kArrayType);
    std::map<std::string, util::JsonDocument> shards;
    for (int i = 0; i < 200; ++i) {
      int x = i % 40, z = i / 40;  // two shards
      std::string key = std::to_string(x) + "," + std::to_string(z);
      nocodex.PushBack(util::JsonValue(key.c_str(), a), a);
      util::JsonValue blocks(rapidjson::kObjectType);
      for (int b = 0; b < 300; ++b) {
        std::string block = std::to_string(b % 16) + "," + std::to_string(b / 16) + "," + std::to_string(i % 9);
        blocks.AddMember(util::JsonValue(block.c_str(), a),
                         util::JsonValue(rapidjson::StringRef(b % 2 ? "torch" : "planks")), a);
      }
      edits.AddMember(util::JsonValue(key.c_str(), a), blocks, a);
      std::string shard = "codex/codex_" + std::to_string(x / 32) + "_0.json.gz";
      auto& doc = shards[shard];
      if (!doc.IsObject()) doc.SetObject();
      util::JsonValue codex(rapidjson::kObjectType);
      for (int b = 0; b < 64; ++b) {
        std::string block = std::to_string(b % 16) + "," + std::to_string(b / 16 + 20) + "," + std::to_string(i % 9);
        codex.AddMember(util::JsonValue(block.c_str(), doc.GetAllocator()),
                        util::JsonValue(rapidjson::StringRef(b % 3 ? "stone" : "grass")), doc.GetAllocator());
      }
      util::JsonValue entry(rapidjson::kObjectType);
      entry.AddMember("blocks", codex, doc.GetAllocator());
      doc.AddMember(util::JsonValue(key.c_str(), doc.GetAllocator()), entry, doc.GetAllocator());
    }
    answer.AddMember("codex", "fp", a);
    answer.AddMember("edits", edits, a);
    answer.AddMember("nocodex", nocodex, a);
    body = util::JsonWrite(answer);
    for (const auto& [path, doc] : shards) {
      platform::createDirectories((root / "data" / "codex").string());
      platform::writeAtomically((root / "data" / path).string(), world::GzipCompress(util::JsonWrite(doc)));
    }
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<warden::KavroWarden>("http://127.0.0.1:9", (root / "data").string(), std::nullopt, ui,
                                                   newSession(), *defaults);
  }
  ~ChunkRig() { fs::remove_all(root); }

  fs::path root;
  std::string body;
  NoUI ui;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<warden::KavroWarden> warden;
};

ChunkRig& chunkRig() {
  static ChunkRig instance;
  return instance;
}

void BM_ChunkAnswer_Complete(benchmark::State& state) {
  auto& c = chunkRig();
  auto blocksFor = [&](const std::string& key) { return c.warden->codexBlocksFor(key); };
  handler::ChunkAnswer warm = handler::completeChunkAnswer(c.body, blocksFor);
  if (warm.body.size() <= c.body.size()) state.SkipWithError("nothing was filled in");
  for (auto _ : state) {
    state.PauseTiming();
    std::string answer = c.body;  // the handler is handed the server's bytes, not a copy of them
    state.ResumeTiming();
    benchmark::DoNotOptimize(handler::completeChunkAnswer(std::move(answer), blocksFor));
  }
  state.counters["answer_KB"] = static_cast<double>(c.body.size()) / 1024.0;
  state.counters["completed_KB"] = static_cast<double>(warm.body.size()) / 1024.0;
}
BENCHMARK(BM_ChunkAnswer_Complete)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ChunkAnswer_ParseWrite(benchmark::State& state) {
  auto& c = chunkRig();
  for (auto _ : state) {
    auto doc = util::JsonParse(c.body);
    benchmark::DoNotOptimize(util::JsonWrite(*doc));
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
    std::string gz = world::GzipCompress(shard);
    gzipBytes = gz.size();
    platform::writeAtomically((root / "data" / shardPath).string(), gz);
    std::string nocodex, edits;
    for (int i = 0; i < 16; ++i) {
      std::string key = "\"" + std::to_string(i * 2) + "," + std::to_string(i) + "\"";
      nocodex += (i ? "," : "") + key;
      edits += (i ? "," : "") + key + ":{\"1,1,1\":\"torch\",\"2,1,1\":\"planks\"}";
    }
    body = R"({"codex":"fp","edits":{)" + edits + R"(},"nocodex":[)" + nocodex + "]}";
    defaults = std::make_unique<platform::Defaults>((root / "defaults.ini").string());
    warden = std::make_unique<warden::KavroWarden>("http://127.0.0.1:9", (root / "data").string(), std::nullopt, ui,
                                                   newSession(), *defaults);
  }
  ~ColdShardRig() { fs::remove_all(root); }

  const std::string shardPath = "codex/codex_0_0.json.gz";
  fs::path root;
  size_t shardBytes = 0;
  size_t gzipBytes = 0;
  std::string body;
  NoUI ui;
  std::unique_ptr<platform::Defaults> defaults;
  std::unique_ptr<warden::KavroWarden> warden;
};

void BM_ChunkAnswer_ColdShard(benchmark::State& state) {
  ColdShardRig c(static_cast<int>(state.range(0)));
  auto blocksFor = [&](const std::string& key) { return c.warden->codexBlocksFor(key); };
  for (auto _ : state) {
    state.PauseTiming();
    c.warden->shards().forget(c.shardPath);  // the parsed shard is freed outside the clock
    state.ResumeTiming();
    handler::ChunkAnswer answer = handler::completeChunkAnswer(c.body, blocksFor);
    if (answer.body.size() <= c.body.size()) state.SkipWithError("nothing was filled in");
  }
  state.counters["shard_MB"] = static_cast<double>(c.shardBytes) / 1e6;
  state.counters["gzip_MB"] = static_cast<double>(c.gzipBytes) / 1e6;
}
BENCHMARK(BM_ChunkAnswer_ColdShard)->Arg(64)->Arg(2800)->Unit(benchmark::kMillisecond)->MinTime(2);

// The part of that answer which is reading and inflating the shard file, as the warden does.
void BM_ChunkAnswer_ColdShardReadInflate(benchmark::State& state) {
  ColdShardRig c(static_cast<int>(state.range(0)));
  std::string file = (c.root / "data" / c.shardPath).string();
  for (auto _ : state) {
    auto inflated = util::KavroGunzip(platform::readFile(file).value_or(""));
    if (!inflated || inflated->size() != c.shardBytes) state.SkipWithError("not the shard's bytes");
  }
}
BENCHMARK(BM_ChunkAnswer_ColdShardReadInflate)->Arg(64)->Arg(2800)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
