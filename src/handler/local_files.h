#pragma once
// The route of the game's data files that the warden holds verified on disk: answered with their
// ranges, a small file in the kernel's caches on the calling turn, any other read on the disk pool
// piece by piece at the pace the web view reads.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler/local_file.h"
#include "handler/route.h"
#include "handler/route_context.h"
#include "handler/routing.h"
#include "platform/workqueue.h"

namespace handler {

class FileRoute final : public Route {
 public:
  // The disk pool reads the files; the handler owns it and empties it before the context goes.
  FileRoute(RouteContext& context, platform::WorkQueue& disk) : context_(context), disk_(disk) {}

  bool accepts(std::string_view method, std::string_view) const override { return mayBeLocalFile(method); }
  bool start(RoutedRequest& request) override;

 private:
  using Task = TaskBook::Task;
  using Batch = std::vector<window::Piece>;
  struct Work;
  struct Body;

  void file(const std::string& path, const Task& task, bool head);
  bool answerFromCache(const Task& task, const std::string& path, const LocalFile& opened,
                       const std::optional<std::string>& range, bool head);
  void serve(const platform::Lifetime::Ref& life, const TaskBook::WeakTask& task, Work& work);
  void readBatch(const Task& task, const std::shared_ptr<Body>& body);
  void batchRead(const Task& task, const std::shared_ptr<Body>& body, Batch batch);

  RouteContext& context_;
  platform::WorkQueue& disk_;
};

}  // namespace handler
