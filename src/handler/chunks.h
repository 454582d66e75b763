#pragma once
// The route of the chunk service: a chunk request goes to the server without the codex blocks of
// the chunks whose shard the warden holds, and the answer is completed from those shards before
// the page gets it.
#include <optional>
#include <string>
#include <string_view>

#include "handler/route.h"
#include "handler/route_context.h"
#include "handler/routing.h"

namespace handler {

class ChunkRoute final : public Route {
 public:
  explicit ChunkRoute(RouteContext& context) : context_(context) {}

  bool accepts(std::string_view method, std::string_view path) const override {
    return mayBeChunkService(method, path);
  }
  // Takes only a chunk request for which the warden holds a shard.
  bool start(RoutedRequest& request) override;

 private:
  void arrived(const TaskBook::WeakTask& weak, const std::optional<http::HttpResponse>& response,
               const std::optional<http::HttpError>& error, std::string body);

  RouteContext& context_;
};

}  // namespace handler
