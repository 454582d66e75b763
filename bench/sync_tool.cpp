// Synchronises the game data of a server into a folder, the way the shell does at start, and
// prints one line of figures: files, bytes, seconds, download starts per second, peak memory.
// Usage: kavro-sync SERVER_URL DATA_DIR
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/mainloop.h"
#include "warden/warden.h"

namespace {

// Everything the warden reports goes to stderr, so standard output carries nothing but the line of
// figures. Update offers are dropped.
class QuietUI : public warden::KavroUI {
 public:
  void wardenStop(const std::string& reason) override { std::fprintf(stderr, "stop: %s\n", reason.c_str()); }
  void wardenUpdateNeeded(const util::JsonValue&) override {}
  void wardenUpdateAvailable(const util::JsonValue&) override {}
  void wardenNote(const std::string& kind, const std::optional<std::string>& text) override {
    if (text) std::fprintf(stderr, "%s: %s\n", kind.c_str(), text->c_str());
  }
};

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process, so it never falls.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavro-sync SERVER_URL DATA_DIR\n");
    return 2;
  }
  std::string dir = argv[2];
  // The name is appended to the folder's: "/tmp/data" gives "/tmp/data.defaults.ini", beside the
  // folder, while "/tmp/data/" puts ".defaults.ini" inside it.
  platform::Defaults defaults(dir + ".defaults.ini");
  QuietUI ui;
  std::string why;
  auto net = http::HttpSession::create(&why);
  if (!net) {
    std::fprintf(stderr, "kavro-sync: %s\n", why.c_str());
    return 1;
  }
  // ui and defaults are declared earlier, so they are destroyed after the warden that is given
  // them.
  warden::KavroWarden warden(argv[1], dir, config::key(), ui, std::move(net), defaults);

  std::optional<warden::ReleaseStatus> status;
  double started = platform::monotonicNow();
  warden.check([&](warden::ReleaseStatus s) { status = s; });
  // Both conditions count: before the check has answered, syncing() alone could not tell "not
  // begun" from "finished".
  platform::MainLoop::runUntil([&] { return status && !warden.sync().syncing(); }, 24 * 3600);
  double seconds = platform::monotonicNow() - started;
  // An empty status also compares unequal to Ok, so a wait that ends without an answer lands here
  // and prints "none".
  if (status != warden::ReleaseStatus::Ok) {
    std::fprintf(stderr, "release check: %s\n", status ? warden::releaseStatusText(*status).data() : "none");
    return 1;
  }
  // Rates use the wall time from just before the check; MBps is decimal, so 5,000,000 bytes in 2 s
  // print as 2.5.
  std::printf(
      "{\"files\":%lld,\"failed\":%lld,\"bytes\":%lld,\"seconds\":%.3f,\"startsPerSecond\":%.1f,"
      "\"MBps\":%.1f,\"peakRssKiB\":%ld}\n",
      static_cast<long long>(warden.sync().doneFiles()), static_cast<long long>(warden.sync().failed()),
      static_cast<long long>(warden.dataDoneBytes()), seconds, warden.sync().doneFiles() / seconds,
      warden.dataDoneBytes() / seconds / 1e6, peakRssKiB());
  return warden.sync().failed() == 0 ? 0 : 1;
}
