#pragma once
// The route of pages whose digest the signed release names: each is fetched whole and delivered
// only when its bytes match the digest; a mismatch gets one more fetch after a release re-check,
// then the refusal, and the game stops.
#include <optional>
#include <string>
#include <string_view>

#include "handler/route.h"
#include "handler/route_context.h"
#include "handler/routing.h"

namespace handler {

class SealedRoute final : public Route {
 public:
  explicit SealedRoute(RouteContext& context) : context_(context) {}

  bool accepts(std::string_view method, std::string_view) const override { return mayBeSealedPage(method); }
  bool start(RoutedRequest& request) override;

 private:
  using Task = TaskBook::Task;
  struct Result;

  void fetch(const std::string& path, const std::optional<std::string>& query, const Task& task, bool again);
  void arrived(Result result);
  void refuse(const Task& task, const std::string& path, int status);
  void recheckThenFetchAgain(const std::string& path, const std::optional<std::string>& query, const Task& task);

  RouteContext& context_;
};

}  // namespace handler
