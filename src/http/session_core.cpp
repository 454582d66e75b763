/*
 * Keeps the table of live fetches and the queue of commands for the network thread, each under its
 * own mutex. Start, cancel and resume append a command and wake curl's multi handle; the network
 * thread then takes the whole batch at once. After close() new commands are discarded.
 */
#include "http/session_core.h"

#include <glib.h>

namespace http {

void SessionCore::add(std::shared_ptr<FetchState> state) {
  std::lock_guard lock(fetchesMutex_);
  fetches_.emplace(state->id, std::move(state));
}

void SessionCore::forget(FetchId id) {
  std::lock_guard lock(fetchesMutex_);
  fetches_.erase(id);
}

std::optional<HttpSession::Progress> SessionCore::progressOf(FetchId id) const {
  std::lock_guard lock(fetchesMutex_);
  auto it = fetches_.find(id);
  if (it == fetches_.end()) return std::nullopt;
  // Two separate loads, so the pair may straddle an update by the network thread.
  return HttpSession::Progress{it->second->received.load(), it->second->expected.load()};
}

std::shared_ptr<FetchState> SessionCore::find(FetchId id) const {
  std::lock_guard lock(fetchesMutex_);
  auto it = fetches_.find(id);
  return it == fetches_.end() ? nullptr : it->second;
}

void SessionCore::cancel(FetchId id) {
  std::shared_ptr<FetchState> state;
  {
    std::lock_guard lock(fetchesMutex_);
    // Taking the entry out lets just one caller go on; a repeated or late cancel finds nothing.
    // dropped() then runs without the lock, as destroying handlers may run code that calls back
    // into this table.
    auto node = fetches_.extract(id);
    if (node.empty()) return;
    state = std::move(node.mapped());
  }
  // If a stream's own handler is cancelling, dropped() leaves the handlers alone and this flag
  // makes runHandler clear them on return.
  state->cancelled = true;
  state->dropped();
  send(Command{Command::Kind::Cancel, id, nullptr});
}

void SessionCore::cancelAll() {
  std::unordered_map<FetchId, std::shared_ptr<FetchState>> all;
  {
    std::lock_guard lock(fetchesMutex_);
    all.swap(fetches_);
  }
  for (auto& [id, state] : all) {
    state->cancelled = true;
    state->dropped();
    send(Command{Command::Kind::Cancel, id, nullptr});
  }
}

void SessionCore::start(std::unique_ptr<Transfer> transfer) {
  FetchId id = transfer->id();
  send(Command{Command::Kind::Start, id, std::move(transfer)});
}

void SessionCore::resume(FetchId id) { send(Command{Command::Kind::Resume, id, nullptr}); }

// An empty vector means there is nothing to do yet; nullopt means closed.
std::optional<std::vector<Command>> SessionCore::takeCommands() {
  std::vector<Command> taken;
  std::lock_guard lock(commandsMutex_);
  if (closed_) return std::nullopt;
  taken.swap(commands_);
  return taken;
}

void SessionCore::close() {
  std::vector<Command> unsent;  // dropped after the lock is released
  std::lock_guard lock(commandsMutex_);
  // A second close() must not reach the wake-up below, since the multi handle may be gone by then.
  if (closed_) return;
  closed_ = true;
  unsent.swap(commands_);
  if (CURLMcode code = curl_multi_wakeup(multi_); code != CURLM_OK) {
    g_warning("cannot wake the network thread: %s", curl_multi_strerror(code));
  }
}

void SessionCore::send(Command command) {
  std::lock_guard lock(commandsMutex_);
  if (closed_) return;  // the session is going away; the network thread drops everything
  commands_.push_back(std::move(command));
  // Under the lock, so close() cannot let the multi handle go away in between.
  if (CURLMcode code = curl_multi_wakeup(multi_); code != CURLM_OK) {
    g_warning("cannot wake the network thread: %s", curl_multi_strerror(code));
  }
}

}  // namespace http
