/*
 * Turns server paths into GET requests and passes them to the one HTTP session. Both fetch and
 * download build their request through get, then add their own body limit, so address, timeout and
 * headers are set in one place.
 */
#include "warden/net.h"

#include "config/settings.h"

namespace warden {

WardenNet::WardenNet(std::string server, std::unique_ptr<http::HttpSession> session,
                     std::function<int64_t()> downloadLimit)
    : server_(std::move(server)), session_(std::move(session)), downloadLimit_(std::move(downloadLimit)) {}

http::FetchId WardenNet::fetch(const std::string& path, double timeout, int64_t maxBytes,
                               http::HttpSession::Completion completion) {
  http::HttpRequest request = get(path, timeout);
  request.maxBodyBytes = maxBytes;
  return session_->fetch(std::move(request), std::move(completion));
}

void WardenNet::cancel(http::FetchId id) { session_->cancel(id); }

void WardenNet::download(const std::string& path, double timeout, int64_t maxBytes, const std::string& folder,
                         http::HttpSession::DownloadCompletion completion, const std::string& resumePath) {
  http::HttpRequest request = get(path, timeout);
  request.maxBodyBytes = maxBytes;
  // Asked before each download starts, so a changed limit leaves running ones as they are; without
  // a callback the request keeps its default. fetch sets no such limit.
  if (downloadLimit_) request.maxBytesPerSecond = downloadLimit_();
  session_->download(std::move(request), folder, std::move(completion), resumePath);
}

// The path is appended as it is, so it must bring its own leading "/".
std::string WardenNet::at(const std::string& path) const { return config::serverBase(server_) + path; }

http::HttpRequest WardenNet::get(const std::string& path, double timeout) const {
  http::HttpRequest request;
  request.url = at(path);
  request.timeout = timeout;
  request.headers = {{"User-Agent", config::KavroUserAgent()}};
  return request;
}

}  // namespace warden
