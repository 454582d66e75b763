#pragma once
// The warden's own way to the game server: one HTTP session, shared by the release check, the
// manifest fetch and the data downloads, and the plain GET requests they all send.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/session.h"

namespace warden {

// The most a whole document read from the server may have; a longer one fails its fetch
// (HttpFailure::TooLarge). A signed release is a few KiB; a manifest lists every data file.
constexpr int64_t kReleaseMaxBytes = 1 << 20;
constexpr int64_t kManifestMaxBytes = 64 << 20;

class WardenNet {
 public:
  // session (not null) carries every fetch and download.
  // downloadLimit, when given, answers the most bytes a second a download may read (0: no limit);
  // asked at each download, so a change applies to the next file.
  WardenNet(std::string server, std::unique_ptr<http::HttpSession> session,
            std::function<int64_t()> downloadLimit = {});

  // Whole answer of at most maxBytes; the completion runs on the session's serial worker.
  http::FetchId fetch(const std::string& path, double timeout, int64_t maxBytes,
                      http::HttpSession::Completion completion);
  // Main thread: ends a fetch and closes its connection; its completion does not run after this.
  void cancel(http::FetchId id);
  // Answer of at most maxBytes saved to a new file in folder; the completion runs on the session's serial worker.
  // With resumePath the download goes on from a kept file (HttpSession::download).
  void download(const std::string& path, double timeout, int64_t maxBytes, const std::string& folder,
                http::HttpSession::DownloadCompletion completion, const std::string& resumePath = {});

 private:
  // The server URL without its trailing "/", then the path unchanged.
  std::string at(const std::string& path) const;
  // A GET for at(path) with the given timeout and the shell's user agent as its one header.
  http::HttpRequest get(const std::string& path, double timeout) const;

  std::string server_;
  std::unique_ptr<http::HttpSession> session_;
  std::function<int64_t()> downloadLimit_;
};

}  // namespace warden
