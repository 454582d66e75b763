// Downloads one URL the way the self-update does (the HTTP session's download, hashed as it is
// written), keeps the file, and prints one line of figures: bytes, seconds, digest, and how much
// the resident memory grew over the download.
// Usage: kavro-download URL FOLDER [--resume PART] [--limit BYTES_PER_SECOND]
// With --resume the body is kept in PART between tries and a cut download is tried again (up to 20
// times) from its kept bytes; "wireBytes" counts the body bytes that came over the network.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "http/session.h"
#include "platform/clock.h"

namespace {

// A kibibyte figure from /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Lets the next VmHWM reading show the peak from here on.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: kavro-download URL FOLDER [--resume PART] [--limit BYTES_PER_SECOND]\n");
    return 2;
  }
  std::string part;
  int64_t limit = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--resume") part = argv[i + 1];
    if (option == "--limit") limit = std::stoll(argv[i + 1]);
  }
  std::string why;
  auto session = http::HttpSession::create(&why);
  if (!session) {
    std::fprintf(stderr, "kavro-download: %s\n", why.c_str());
    return 1;
  }
  http::HttpRequest request;
  request.url = argv[1];
  request.maxBytesPerSecond = limit;
  std::string folder = argv[2];

  struct Outcome {
    http::DownloadedFile file;
    std::optional<http::HttpError> error;
    long status = 0;
  };
  resetPeak();
  long before = statusKiB("VmRSS");
  double started = platform::monotonicNow();
  auto sizeOf = [](const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? int64_t{0} : static_cast<int64_t>(size);
  };
  Outcome outcome;
  int64_t wire = 0;
  int tries = 0;
  for (; tries < (part.empty() ? 1 : 21); ++tries) {
    int64_t kept = part.empty() ? 0 : sizeOf(part);
    std::promise<Outcome> finished;
    session->download(
        request, folder,
        [&](const http::DownloadedFile& file, std::optional<http::HttpResponse> response,
            std::optional<http::HttpError> error) {
          long status = response ? response->status : 0;
          int64_t now = file.path.empty() ? (part.empty() ? 0 : sizeOf(part)) : file.bytes;
          wire += status == 206 ? now - kept : now;
          // Kept, as the update job keeps the archive it checked.
          if (!file.path.empty()) std::rename(file.path.c_str(), (folder + "/kavro-download.bin").c_str());
          finished.set_value({file, std::move(error), status});
        },
        part);
    outcome = finished.get_future().get();
    if (!outcome.error) break;
  }
  if (!outcome.error && outcome.status == 206) outcome.status = 200;
  double seconds = platform::monotonicNow() - started;
  long peak = statusKiB("VmHWM");
  if (outcome.error || outcome.status != 200) {
    std::fprintf(stderr, "kavro-download: %s (status %ld)\n",
                 outcome.error ? outcome.error->message.c_str() : "no whole answer", outcome.status);
    return 1;
  }
  std::printf(
      "{\"bytes\":%lld,\"seconds\":%.3f,\"sha256\":\"%s\",\"rssGrowthKiB\":%ld,\"tries\":%d,\"wireBytes\":%lld}\n",
      static_cast<long long>(outcome.file.bytes), seconds, outcome.file.sha256.c_str(), peak - before, tries + 1,
      static_cast<long long>(wire));
  return 0;
}
