#pragma once
// The warden's own way to the game server: one HTTP session, shared by the release check, the
// manifest fetch and the data downloads, and the plain GET requests they all send.
#include <memory>
#include <string>

#include "platform/http/session.h"

class WardenNet {
 public:
  // session (not null) carries every fetch and download.
  WardenNet(std::string server, std::unique_ptr<platform::HttpSession> session);

  // Whole answer; the completion runs on the session's serial worker.
  void fetch(const std::string& path, double timeout, platform::HttpSession::Completion completion);
  // Answer saved to a new file in folder; the completion runs on the session's serial worker.
  void download(const std::string& path, double timeout, const std::string& folder,
                platform::HttpSession::DownloadCompletion completion);

 private:
  // The server URL without its trailing "/", then the path unchanged.
  std::string at(const std::string& path) const;
  // A GET for at(path) with the given timeout and the shell's user agent as its one header.
  platform::HttpRequest get(const std::string& path, double timeout) const;

  std::string server_;
  std::unique_ptr<platform::HttpSession> session_;
};
