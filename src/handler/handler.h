#pragma once
// KavroHandler answers every request of the app scheme: from a verified local file, from a page
// whose digest the signed release names, from the chunk service, or by passing it to the game
// server. It starts and stops the tasks; each route answers its own. A task is written to only
// while it is live; all bookkeeping and every write to a task happen on the main thread. Work on
// other threads (file reads, whole-body fetches) holds a task only weakly and hands its results to
// the main loop explicitly.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "handler/chunks.h"
#include "handler/local_files.h"
#include "handler/proxy.h"
#include "handler/route.h"
#include "handler/route_context.h"
#include "handler/sealed.h"
#include "handler/task_book.h"
#include "http/session.h"
#include "platform/lifetime.h"
#include "platform/workqueue.h"
#include "warden/ui.h"
#include "warden/warden.h"
#include "window/scheme_task.h"

namespace handler {

class KavroHandler {
 public:
  using Task = TaskBook::Task;

  // resourceDir holds sleep.html (the application's resource folder). The ui made the handler and
  // outlives it. None, with the reason in *error, when the handler's sessions or file readers
  // cannot start. Never throws.
  static std::unique_ptr<KavroHandler> create(std::string server, warden::KavroWarden& warden, warden::KavroUI& ui,
                                              std::string resourceDir, std::string* error = nullptr);
  // Cancels every fetch and timer and waits for file reads under way; no task is written to
  // afterwards.
  ~KavroHandler();
  KavroHandler(const KavroHandler&) = delete;
  KavroHandler& operator=(const KavroHandler&) = delete;

  // The web view starts and stops tasks (main thread).
  void startURLSchemeTask(Task task);
  void stopURLSchemeTask(const Task& task);

  // Read-only views for tests and the stress run.
  size_t liveCount() const { return book_.liveCount(); }
  size_t answeredCount() const { return book_.answeredCount(); }
  size_t upstreamCount() const { return book_.upstreamCount(); }
  size_t streamsCount() const { return proxy_.streamCount(); }
  size_t timersCount() const { return lifetime_.timerCount(); }

 private:
  KavroHandler(std::string server, warden::KavroWarden& warden, warden::KavroUI& ui, std::string resourceDir,
               std::unique_ptr<http::HttpSession> plain, std::unique_ptr<http::HttpSession> stream);

  // The sessions and the disk pool go first, in the destructor: their threads post through the
  // lifetime. The lifetime is declared last so that it goes next, dropping work not yet run before
  // the state that work touches.
  std::unique_ptr<http::HttpSession> plain_;
  std::unique_ptr<http::HttpSession> stream_;
  std::unique_ptr<platform::WorkQueue> disk_;

  TaskBook book_;
  RouteContext context_;  // refers to lifetime_, which is made before any route uses it
  FileRoute files_;
  SealedRoute sealed_;
  ChunkRoute chunks_;
  ProxyRoute proxy_;
  // Tried in this order; the first route that takes the request answers it.
  const std::array<Route*, 4> routes_;

  platform::Lifetime lifetime_;
};

}  // namespace handler
