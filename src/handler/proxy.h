#pragma once
// The route of every request no other route takes: passed to the game server, its answer passed
// to the page as it arrives, at the pace the web view reads it. A page load that the server's
// gateway cannot answer gets the sleep page.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "handler/route.h"
#include "handler/route_context.h"

namespace handler {

class ProxyRoute final : public Route {
 public:
  explicit ProxyRoute(RouteContext& context) : context_(context) {}

  bool accepts(std::string_view, std::string_view) const override { return true; }
  bool start(RoutedRequest& request) override;
  // The web view stopped the task this fetch serves; the handler cancels the fetch itself.
  void forget(http::FetchId id) { streams_.erase(id); }
  size_t streamCount() const { return streams_.size(); }

 private:
  using Task = TaskBook::Task;
  struct Pacing;

  // The stream session's three events, on the main loop.
  bool didReceiveResponse(http::FetchId id, const http::HttpResponse& response);
  void didReceiveData(const std::shared_ptr<Pacing>& pacing, std::string_view piece);
  void didCompleteWithError(http::FetchId id, const std::optional<http::HttpError>& error);
  void paceStream(const Task& task, const std::shared_ptr<Pacing>& pacing);

  RouteContext& context_;
  // The fetches under way and the task each serves.
  std::unordered_map<http::FetchId, Task> streams_;
};

}  // namespace handler
