// Downloads one URL the way the self-update does (the HTTP session's download, hashed as it is
// written), keeps the file, and prints one line of figures: bytes, seconds, digest, and how much
// the resident memory grew over the download.
// Usage: kavro-download URL FOLDER
#include <cstdio>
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavro-download URL FOLDER\n");
    return 2;
  }
  std::string why;
  auto session = platform::HttpSession::create(&why);
  if (!session) {
    std::fprintf(stderr, "kavro-download: %s\n", why.c_str());
    return 1;
  }
  platform::HttpRequest request;
  request.url = argv[1];
  std::string folder = argv[2];

  struct Outcome {
    platform::DownloadedFile file;
    std::optional<platform::HttpError> error;
    long status = 0;
  };
  std::promise<Outcome> finished;
  resetPeak();
  long before = statusKiB("VmRSS");
  double started = platform::monotonicNow();
  session->download(request, folder,
                    [&](const platform::DownloadedFile& file, std::optional<platform::HttpResponse> response,
                        std::optional<platform::HttpError> error) {
                      // Kept, as the update job keeps the archive it checked.
                      if (!file.path.empty()) std::rename(file.path.c_str(), (folder + "/kavro-download.bin").c_str());
                      finished.set_value({file, std::move(error), response ? response->status : 0});
                    });
  Outcome outcome = finished.get_future().get();
  double seconds = platform::monotonicNow() - started;
  long peak = statusKiB("VmHWM");
  if (outcome.error || outcome.status != 200) {
    std::fprintf(stderr, "kavro-download: %s (status %ld)\n",
                 outcome.error ? outcome.error->message.c_str() : "no whole answer", outcome.status);
    return 1;
  }
  std::printf("{\"bytes\":%lld,\"seconds\":%.3f,\"sha256\":\"%s\",\"rssGrowthKiB\":%ld}\n",
              static_cast<long long>(outcome.file.bytes), seconds, outcome.file.sha256.c_str(), peak - before);
  return 0;
}
