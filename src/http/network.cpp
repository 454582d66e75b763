#include "http/network.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace http {
namespace {

constexpr long kMaxHostConnections = 6;
constexpr int kLongestWaitMs = 1000;

void warnIfFailed(CURLMcode code, const char* what) {
  if (code != CURLM_OK) g_warning("%s failed: %s", what, curl_multi_strerror(code));
}

}  // namespace

MultiHandle Network::makeMulti() {
  if (!curlReady()) return nullptr;
  MultiHandle multi(curl_multi_init());
  if (!multi) return nullptr;
  if (curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections) != CURLM_OK) return nullptr;
  return multi;
}

Network::Network(MultiHandle multi, std::shared_ptr<SessionCore> core)
    : multi_(std::move(multi)), core_(std::move(core)), thread_([this] { run(); }) {}

Network::~Network() {
  core_->close();
  thread_.join();
}

void Network::run() {
  while (auto commands = core_->takeCommands()) {
    for (auto& command : *commands) apply(command);
    int running = 0;
    warnIfFailed(curl_multi_perform(multi_.get(), &running), "curl_multi_perform");
    for (auto& [id, transfer] : active_) transfer->roundEnded();
    collectFinished();
    wakeRested();
    wait();
  }
  dropAll();
}

void Network::apply(Command& command) {
  switch (command.kind) {
    case Command::Kind::Start:
      start(std::move(command.transfer));
      break;
    case Command::Kind::Cancel:
      drop(command.id);
      break;
    case Command::Kind::Resume:
      resume(command.id);
      break;
  }
}

void Network::start(std::unique_ptr<Transfer> transfer) {
  if (transfer->cancelled()) return;
  if (auto error = transfer->prepare()) {
    transfer->finish(std::move(error));
    return;
  }
  if (CURLMcode code = curl_multi_add_handle(multi_.get(), transfer->easy()); code != CURLM_OK) {
    transfer->finish(HttpError{HttpFailure::Other, curl_multi_strerror(code)});
    return;
  }
  FetchId id = transfer->id();
  active_.emplace(id, std::move(transfer));
}

// Removing an unfinished transfer closes its connection, so the server sees it go.
void Network::drop(FetchId id) {
  auto node = active_.extract(id);
  if (node.empty()) return;
  warnIfFailed(curl_multi_remove_handle(multi_.get(), node.mapped()->easy()), "curl_multi_remove_handle");
}

void Network::resume(FetchId id) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  auto error = it->second->resume();
  if (!error || it->second->cancelled()) return;
  auto node = active_.extract(it);
  warnIfFailed(curl_multi_remove_handle(multi_.get(), node.mapped()->easy()), "curl_multi_remove_handle");
  node.mapped()->finish(std::move(error));
}

void Network::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;  // read before the handle is removed
    Transfer* finished = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &finished) != CURLE_OK || !finished) continue;
    auto node = active_.extract(finished->id());
    warnIfFailed(curl_multi_remove_handle(multi_.get(), easy), "curl_multi_remove_handle");
    if (node.empty() || finished->cancelled()) continue;
    node.mapped()->finish(result == CURLE_OK ? std::nullopt : std::optional(finished->errorFor(result)));
  }
}

// Transfers resting on the download budget go on once it has paid off their debt.
void Network::wakeRested() {
  auto now = std::chrono::steady_clock::now();
  std::vector<FetchId> due;
  for (auto& [id, transfer] : active_) {
    if (auto until = transfer->restsUntil(); until && *until <= now) due.push_back(id);
  }
  for (FetchId id : due) resume(id);
}

void Network::wait() {
  int waitMs = kLongestWaitMs;
  auto now = std::chrono::steady_clock::now();
  for (auto& [id, transfer] : active_) {
    auto until = transfer->restsUntil();
    if (!until) continue;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
    waitMs = std::clamp(static_cast<int>(ms), 0, waitMs);
  }
  CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, waitMs, nullptr);
  if (code == CURLM_OK) return;
  warnIfFailed(code, "curl_multi_poll");
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no busy loop if polling keeps failing
}

void Network::dropAll() {
  for (auto& [id, transfer] : active_) {
    warnIfFailed(curl_multi_remove_handle(multi_.get(), transfer->easy()), "curl_multi_remove_handle");
  }
  active_.clear();
}

}  // namespace http
