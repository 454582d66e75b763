#pragma once
// A small world made from a source written here, with every kind of content the server answers,
// and plain clients for it: cpp-httplib for ordinary requests, raw sockets to watch the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "temp_dir.h"
#include "util/json.h"
#include "util/seal.h"
#include "world/world.h"

namespace world_test {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that do not compress, so a short or stalled body shows exactly.
inline std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

inline constexpr size_t kBigSize = 300000;
inline const char* const kBigPath = "packs/big.bin";

// Codex chunks spread over four shards, and world edits that overlap one of them.
inline const char* const kCodex = R"({
  "0,0": {"blocks": {"1,1,1": "stone", "1,2,1": "grass", "2,2,2": "sand"}},
  "-1,-33": {"blocks": {"0,0,0": "stone"}},
  "40,3": {"blocks": {"3,3,3": "water", "4,4,4": "water"}},
  "31,31": {"blocks": {"9,9,9": "dirt"}}
})";
inline const char* const kEdits = R"({
  "0,0": {"blocks": {"1,2,1": "brick", "5,5,5": "glass"}},
  "7,7": {"blocks": {"0,0,0": "gold"}}
})";
inline const char* const kNews = R"({"next_text":"Tuesday","items":[{"date":"May 1","title":"Hi","text":"Hello."}]})";

// Writes the source folder of the test world into `dir`.
inline void WriteSource(const fs::path& dir) {
  WriteFile(dir / "world.json", R"({
    "game": "Quilm", "v": 5,
    "shell": {"min": "1.0", "latest": "1.3", "file": "kavro-mac.zip"},
    "sealed": ["/play"],
    "assets": [{"path": "tex/a b.png", "png": {"color": "#336699"}},
               {"path": "soundtrack/theme.wav", "wav": {"notes": [440], "ms": 50}}]
  })");
  WriteFile(dir / "codex.json", kCodex);
  WriteFile(dir / "edits.json", kEdits);
  WriteFile(dir / "news.json", kNews);
  WriteFile(dir / "pages" / "index.html", "<!doctype html><title>Quilm</title><a href=\"/play\">Play</a>\n");
  WriteFile(dir / "pages" / "play.html", "<!doctype html><title>Play</title><script src=\"/js/app.js\"></script>\n");
  WriteFile(dir / "pages" / "js" / "app.js", "console.log('quilm');\n");
  WriteFile(dir / "data" / "packs" / "index.json", R"({"packs":["big"]})");
  WriteFile(dir / "data" / kBigPath, Noise(kBigSize, 3));
  WriteFile(dir / "download" / "kavro-mac.zip", Noise(4096, 9));
}

// The test world, made once per test program, and a fresh server on it for each test.
class WorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WriteSource(fs::path(dir_->path()) / "source");
    world::MakeOptions options;
    options.source = dir_->file("source");
    options.out = dir_->file("world");
    auto error = world::makeWorld(options);
    ASSERT_FALSE(error) << *error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    server_ = std::make_unique<world::World>(folder());
    ASSERT_GT(server_->start(0), 0) << server_->error();
  }
  void TearDown() override { server_->stop(); }

  static std::string folder() { return dir_->file("world"); }
  static std::string dataFile(const std::string& path) { return folder() + "/data/" + path; }
  world::World& server() { return *server_; }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10, 0);
    return c;
  }

  static inline TempDir* dir_ = nullptr;
  std::unique_ptr<world::World> server_;
};

inline std::optional<util::JsonDocument> JsonOf(const httplib::Result& result) {
  if (!result) return std::nullopt;
  return util::JsonParse(result->body);
}

// What a raw client saw: every byte up to the close, how the connection ended, and when the
// first and last bytes came.
struct Wire {
  std::string bytes;
  bool reset = false;   // ECONNRESET
  bool closed = false;  // orderly end (EOF)
  bool timedOut = false;
  double firstByte = -1;  // seconds after the request was sent
  double lastByte = -1;
  std::vector<std::pair<double, size_t>> arrivals;  // (seconds, total bytes so far)

  int status() const { return bytes.size() > 12 ? std::stoi(bytes.substr(9, 3)) : 0; }
  // The status line and headers, each ending in CRLF.
  std::string head() const {
    size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 2);
  }
  std::string body() const {
    size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
  }
  std::optional<size_t> contentLength() const {
    std::string h = head();
    size_t at = h.find("Content-Length: ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(h.substr(at + 16));
  }
  // Seconds at which the total first reached `count` bytes.
  double reached(size_t count) const {
    for (const auto& [at, total] : arrivals) {
      if (total >= count) return at;
    }
    return -1;
  }
};

class RawSocket {
 public:
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() { close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until the server closes or resets the connection, or `seconds` pass.
  Wire readAll(double seconds) {
    Wire wire;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    char buffer[16384];
    for (;;) {
      int left = static_cast<int>((seconds - elapsed()) * 1000);
      if (left <= 0) {
        wire.timedOut = true;
        return wire;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) {
        wire.reset = errno == ECONNRESET;
        return wire;
      }
      if (n == 0) {
        wire.closed = true;
        return wire;
      }
      double now = elapsed();
      if (wire.firstByte < 0) wire.firstByte = now;
      wire.lastByte = now;
      wire.bytes.append(buffer, static_cast<size_t>(n));
      wire.arrivals.emplace_back(now, wire.bytes.size());
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One GET on a fresh connection that asks the server to close after the answer.
inline Wire RawGet(int port, const std::string& target, double seconds = 10) {
  RawSocket socket(port);
  if (!socket.connected()) return {};
  socket.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return socket.readAll(seconds);
}

}  // namespace world_test
