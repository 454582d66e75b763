#pragma once
// A route of the handler's table: one way of answering requests of the app scheme. The handler
// tries its routes in a fixed order; the first that takes a request answers it. Main thread only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "handler/routing.h"
#include "handler/task_book.h"

namespace handler {

// A request on its way through the route table; its body is read once, by the first route that
// asks for it.
class RoutedRequest {
 public:
  RoutedRequest(const TaskBook::Task& theTask, RequestTarget itsTarget, std::string itsMethod)
      : task(theTask), target(std::move(itsTarget)), method(std::move(itsMethod)) {}

  // The request's body: its bytes, or up to 8 MiB (plus one piece) read from its stream.
  const std::optional<std::string>& body();

  const TaskBook::Task& task;
  const RequestTarget target;
  const std::string method;

 private:
  std::optional<std::optional<std::string>> body_;
};

class Route {
 public:
  virtual ~Route() = default;
  // Whether the request may be this route's, by its method and path alone.
  virtual bool accepts(std::string_view method, std::string_view path) const = 0;
  // Takes the request and starts its answer; false leaves it to the next route.
  virtual bool start(RoutedRequest& request) = 0;
};

}  // namespace handler
