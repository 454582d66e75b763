#pragma once
// What a session shares with its fetches' queued callbacks, which may outlive it: the live
// fetches (for cancel and progress) and the command line to the network thread.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/fetch_state.h"
#include "http/session.h"
#include "http/transfer.h"

namespace http {

struct Command {
  enum class Kind { Start, Cancel, Resume };
  Kind kind;
  FetchId id;
  std::unique_ptr<Transfer> transfer;  // Start only
};

class SessionCore {
 public:
  // multi is used only to wake the network thread, never after close().
  explicit SessionCore(CURLM* multi) : multi_(multi) {}

  void add(std::shared_ptr<FetchState> state);
  // The fetch has run its last callback.
  void forget(FetchId id);
  std::optional<HttpSession::Progress> progressOf(FetchId id) const;
  // The live fetch with that identifier, or none once it ended or was cancelled.
  std::shared_ptr<FetchState> find(FetchId id) const;
  // Marks the fetch cancelled (no callback of it runs from now on) and has it dropped.
  void cancel(FetchId id);
  void cancelAll();

  void start(std::unique_ptr<Transfer> transfer);
  void resume(FetchId id);
  // For the network thread: the commands sent since the last call, or nothing once closed.
  std::optional<std::vector<Command>> takeCommands();
  // Stops the command line and wakes the network thread so it can see that.
  void close();

 private:
  void send(Command command);

  mutable std::mutex fetchesMutex_;
  std::unordered_map<FetchId, std::shared_ptr<FetchState>> fetches_;

  std::mutex commandsMutex_;
  std::vector<Command> commands_;
  bool closed_ = false;
  CURLM* multi_;
};

}  // namespace http
