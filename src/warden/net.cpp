#include "warden/net.h"

#include "config/settings.h"

WardenNet::WardenNet(std::string server, std::unique_ptr<platform::HttpSession> session,
                     std::function<int64_t()> downloadLimit)
    : server_(std::move(server)), session_(std::move(session)), downloadLimit_(std::move(downloadLimit)) {}

platform::FetchId WardenNet::fetch(const std::string& path, double timeout, int64_t maxBytes,
                                   platform::HttpSession::Completion completion) {
  platform::HttpRequest request = get(path, timeout);
  request.maxBodyBytes = maxBytes;
  return session_->fetch(std::move(request), std::move(completion));
}

void WardenNet::cancel(platform::FetchId id) { session_->cancel(id); }

void WardenNet::download(const std::string& path, double timeout, int64_t maxBytes, const std::string& folder,
                         platform::HttpSession::DownloadCompletion completion, const std::string& resumePath) {
  platform::HttpRequest request = get(path, timeout);
  request.maxBodyBytes = maxBytes;
  if (downloadLimit_) request.maxBytesPerSecond = downloadLimit_();
  session_->download(std::move(request), folder, std::move(completion), resumePath);
}

std::string WardenNet::at(const std::string& path) const { return serverBase(server_) + path; }

platform::HttpRequest WardenNet::get(const std::string& path, double timeout) const {
  platform::HttpRequest request;
  request.url = at(path);
  request.timeout = timeout;
  request.headers = {{"User-Agent", KavroUserAgent()}};
  return request;
}
