// Six data files and an update downloaded at once under one cap, the way Kavro runs them: the data
// files on one session (the warden's), the update on another (the shared one), every request
// carrying the same KavroDownloadLimit. Prints the bytes, the seconds and the rate of all of them
// together, and the rate while all seven were still running.
// Usage: kavro-shared-cap CAP FOLDER UPDATE_URL DATA_URL...
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "http/session.h"
#include "platform/clock.h"
#include "util/whole_number.h"

int main(int argc, char** argv) {
  auto cap = argc >= 5 ? util::KavroWholeNumber<int64_t>(argv[1]) : std::nullopt;
  if (!cap || *cap <= 0) {
    std::fprintf(stderr, "usage: kavro-shared-cap CAP FOLDER UPDATE_URL DATA_URL...\n");
    return 2;
  }
  std::string folder = argv[2];
  std::string why;
  auto data = http::HttpSession::create(&why);
  auto shared = http::HttpSession::create(&why);
  if (!data || !shared) {
    std::fprintf(stderr, "kavro-shared-cap: %s\n", why.c_str());
    return 1;
  }
  struct Run {
    std::promise<double> ended;  // monotonic seconds
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> failed{false};
  };
  std::vector<std::unique_ptr<Run>> runs;
  double started = platform::monotonicNow();
  for (int i = 3; i < argc; ++i) {
    auto& run = *runs.emplace_back(std::make_unique<Run>());
    http::HttpRequest request;
    request.url = argv[i];
    request.maxBytesPerSecond = *cap;
    (i == 3 ? *shared : *data)
        .download(request, folder,
                  [&run](const http::DownloadedFile& file, std::optional<http::HttpResponse>,
                         std::optional<http::HttpError> error) {
                    run.bytes = file.bytes;
                    run.failed = error.has_value() || file.path.empty();
                    run.ended.set_value(platform::monotonicNow());
                  });
  }
  double firstEnd = 0, lastEnd = 0;
  int64_t total = 0;
  bool failed = false;
  for (auto& run : runs) {
    double ended = run->ended.get_future().get();
    firstEnd = firstEnd == 0 ? ended : std::min(firstEnd, ended);
    lastEnd = std::max(lastEnd, ended);
    total += run->bytes;
    failed = failed || run->failed;
  }
  if (failed) {
    std::fprintf(stderr, "kavro-shared-cap: a download failed\n");
    return 1;
  }
  double seconds = lastEnd - started;
  double rate = static_cast<double>(total) / seconds;
  std::printf("downloads=%zu cap=%lld bytes=%lld seconds=%.2f rate=%.0f offCap=%+.1f%% allRunningSeconds=%.2f\n",
              runs.size(), static_cast<long long>(*cap), static_cast<long long>(total), seconds, rate,
              100.0 * (rate / static_cast<double>(*cap) - 1), firstEnd - started);
  return 0;
}
