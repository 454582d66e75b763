#pragma once
// KavroHandler answers every request of the app scheme: from a verified local file, from a page
// whose digest the signed release names, from the chunk service, or by passing it to the game
// server. A task is written to only while it is live; all bookkeeping and every write to a task
// happen on the main thread. Work on other threads (file reads, whole-body fetches) hands its
// results to the main loop explicitly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/session.h"
#include "platform/lifetime.h"
#include "platform/workqueue.h"
#include "warden/ui.h"
#include "warden/warden.h"
#include "window/scheme_task.h"

class LocalFile;

class KavroHandler {
 public:
  using Task = std::shared_ptr<platform::SchemeTask>;
  // Stands for a task's identity; never dereferenced.
  using TaskKey = const platform::SchemeTask*;

  // resourceDir holds sleep.html (the application's resource folder). None, with the reason in
  // *error, when the handler's sessions or file readers cannot start. Never throws.
  static std::unique_ptr<KavroHandler> create(std::string server, KavroWarden& warden, std::weak_ptr<KavroUI> ui,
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
  static TaskKey k(const Task& task) { return task.get(); }
  bool alive(const Task& task) const { return live_.contains(k(task)); }
  void over(const Task& task);
  // The one place that writes a complete answer; sets "Content-Length" to the body's length.
  void task(const Task& task, int code, std::optional<platform::Headers> headers, std::optional<std::string> body);
  // Ends a live task with the error, or with "cannot connect to host" when there is none.
  void task(const Task& task, std::optional<platform::SchemeError> failed);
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
  size_t liveCount() const { return live_.size(); }
  size_t answeredCount() const { return answered_.size(); }
  size_t upstreamCount() const { return upstream_.size(); }
  size_t streamsCount() const { return streams_.size(); }
  size_t timersCount() const { return lifetime_.timerCount(); }

 private:
  KavroHandler(std::string server, KavroWarden& warden, std::weak_ptr<KavroUI> ui, std::string resourceDir,
               std::unique_ptr<platform::HttpSession> plain, std::unique_ptr<platform::HttpSession> stream);

  struct Fetch {
    platform::HttpSession* session;
    platform::FetchId id;
  };
  struct SealedResult;
  struct Pacing;
  struct FileWork;
  struct FileBody;

  // The stream session's three events, on the main loop.
  bool didReceiveResponse(platform::FetchId id, const platform::HttpResponse& response);
  void didReceiveData(const std::shared_ptr<Pacing>& pacing, std::string_view piece);
  // Gives back to the server's window what the task has read, and waits for more to be read.
  void paceStream(const Task& task, const std::shared_ptr<Pacing>& pacing);
  void didCompleteWithError(platform::FetchId id, const std::optional<platform::HttpError>& error);

  // Local files: a small one in the kernel's caches answered whole on the calling turn (false when
  // it is not, and the disk pool must); otherwise the head and first batch on the disk pool, each
  // further batch once the task has taken the earlier ones.
  bool answerFromCache(const Task& task, const std::string& path, const LocalFile& opened,
                       const std::optional<std::string>& range, bool head);
  void serveFile(const platform::Lifetime::Ref& life, const Task& task, FileWork& work);
  void readFileBatch(const Task& task, const std::shared_ptr<FileBody>& body);
  void fileBatchRead(const Task& task, const std::shared_ptr<FileBody>& body, std::vector<platform::Piece> batch);
  void sealedArrived(SealedResult result);
  void refuse(const Task& task, const std::string& path, int status);
  void recheckThenFetchAgain(const std::string& path, const std::optional<std::string>& query, const Task& task);
  void chunksArrived(const Task& task, const std::optional<platform::HttpResponse>& response,
                     const std::optional<platform::HttpError>& error, std::string body);
  void answerSleep(const Task& task, std::string page);
  void updateNeeded();

  std::string server_;
  KavroWarden& warden_;
  std::weak_ptr<KavroUI> ui_;
  std::string resourceDir_;

  std::unordered_set<TaskKey> live_;
  std::unordered_set<TaskKey> answered_;
  std::unordered_map<TaskKey, Fetch> upstream_;
  std::unordered_map<platform::FetchId, Task> streams_;

  // Declared in teardown order, last first: sessions and the disk pool go before the lifetime
  // their threads post through, and the lifetime (dropping work not yet run) before the state
  // that work touches.
  platform::Lifetime lifetime_;
  std::unique_ptr<platform::WorkQueue> disk_;
  std::unique_ptr<platform::HttpSession> plain_;
  std::unique_ptr<platform::HttpSession> stream_;
};
