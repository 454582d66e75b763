#pragma once
// KavroHandler answers every request of the app scheme: from a verified local file, from a page
// whose digest the signed release names, from the chunk service, or by passing it to the game
// server. A task is written to only while it is live; all bookkeeping and every write to a task
// happen on the main thread. Work on other threads (file reads, whole-body fetches) holds a task
// only weakly and hands its results to the main loop explicitly.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "handler/routing.h"
#include "handler/task_book.h"
#include "http/session.h"
#include "platform/lifetime.h"
#include "platform/workqueue.h"
#include "warden/ui.h"
#include "warden/warden.h"
#include "window/scheme_task.h"

class KavroHandler {
 public:
  using Task = TaskBook::Task;

  // resourceDir holds sleep.html (the application's resource folder). The ui made the handler and
  // outlives it. None, with the reason in *error, when the handler's sessions or file readers
  // cannot start. Never throws.
  static std::unique_ptr<KavroHandler> create(std::string server, KavroWarden& warden, KavroUI& ui,
                                              std::string resourceDir, std::string* error = nullptr);
  // Cancels every fetch and timer and waits for file reads under way; no task is written to
  // afterwards.
  ~KavroHandler();
  KavroHandler(const KavroHandler&) = delete;
  KavroHandler& operator=(const KavroHandler&) = delete;

  // The web view starts and stops tasks (main thread).
  void startURLSchemeTask(Task task);
  void stopURLSchemeTask(const Task& task);

  // Bookkeeping.
  bool alive(const Task& task) const { return book_.alive(task); }
  void over(const Task& task) { book_.over(task); }
  // The one place that writes a complete answer; sets "Content-Length" to the body's length.
  void answer(const Task& task, int code, std::optional<Headers> headers, std::optional<std::string> body);
  // Ends a live task with the error, or with "cannot connect to host" when there is none.
  void failed(const Task& task, std::optional<platform::SchemeError> error);
  static bool isPage(const Task& task);
  std::optional<std::string> sleepData() const;
  bool sleepPage(const Task& task);
  // The request's body: its bytes, or up to 8 MiB (plus one piece) read from its stream.
  static std::optional<std::string> bodyOf(const platform::SchemeRequest& request);

  // Upstream proxy.
  platform::HttpRequest toServer(const platform::SchemeRequest& request, const std::string& path,
                                 const std::optional<std::string>& query, const std::string& method,
                                 std::optional<std::string> body) const;
  void pass(const Task& task, const std::string& path, const std::optional<std::string>& query,
            const std::string& method, std::optional<std::string> body);

  // Local files, sealed pages, chunk service.
  void file(const std::string& path, const Task& task, bool head);
  void sealed(const std::string& path, const std::optional<std::string>& query, const Task& task, bool again);
  bool chunks(const Task& task, const std::string& path, const std::optional<std::string>& query,
              const std::optional<std::string>& body);

  // Read-only views for tests and the stress run.
  size_t liveCount() const { return book_.liveCount(); }
  size_t answeredCount() const { return book_.answeredCount(); }
  size_t upstreamCount() const { return book_.upstreamCount(); }
  size_t streamsCount() const { return streams_.size(); }
  size_t timersCount() const { return lifetime_.timerCount(); }

 private:
  // Each route keeps its own state and steps in its own file.
  friend struct ProxyRoute;
  friend struct FileRoute;
  friend struct SealedRoute;
  friend struct ChunkRoute;

  KavroHandler(std::string server, KavroWarden& warden, KavroUI& ui, std::string resourceDir,
               std::unique_ptr<platform::HttpSession> plain, std::unique_ptr<platform::HttpSession> stream);

  // A request on its way through the route table; its body is read once, by the first route
  // that asks for it.
  struct Routed {
    const Task& task;
    RequestTarget target;
    std::string method;
    std::optional<std::optional<std::string>> body;
  };
  // A route takes the request when it accepts the method and path and its start answers true.
  struct Route {
    bool (*accepts)(std::string_view method, std::string_view path);
    bool (KavroHandler::*start)(Routed& request);
  };
  static const Route kRoutes[];
  bool startFile(Routed& request);
  bool startSealed(Routed& request);
  bool startChunks(Routed& request);
  bool startPass(Routed& request);
  static const std::optional<std::string>& bodyOf(Routed& request);

  void answerSleep(const Task& task, std::string page);
  void updateNeeded();

  std::string server_;
  KavroWarden& warden_;
  KavroUI& ui_;
  std::string resourceDir_;

  TaskBook book_;
  // Pass-through fetches of the stream session and the task each serves.
  std::unordered_map<platform::FetchId, Task> streams_;

  // Declared in teardown order, last first: sessions and the disk pool go before the lifetime
  // their threads post through, and the lifetime (dropping work not yet run) before the state
  // that work touches.
  platform::Lifetime lifetime_;
  std::unique_ptr<platform::WorkQueue> disk_;
  std::unique_ptr<platform::HttpSession> plain_;
  std::unique_ptr<platform::HttpSession> stream_;
};
