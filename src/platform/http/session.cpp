/*
 * Starts HTTP transfers of three shapes and routes them into one SessionCore. stream, fetch and
 * download each make a state with a fresh id and a transfer that shares it; begin then registers
 * the state and starts the transfer. Fetches and downloads are also given the session's
 * single-worker queue, streams are not. Later calls refer to a transfer by its id alone.
 */
#include "platform/http/session.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/http/network.h"
#include "platform/http/session_core.h"
#include "platform/http/stream_transfer.h"
#include "platform/http/whole_transfers.h"
#include "platform/workqueue.h"

namespace platform {

using namespace platform::http;

namespace {

// Identifiers are unique across every session of the process.
FetchId nextFetchId() {
  static std::atomic<FetchId> next{1};
  // fetch_add returns the value before the addition, so ids run 1, 2, 3 and stay distinct even
  // when several threads ask at once.
  return next.fetch_add(1);
}

}  // namespace

struct HttpSession::Impl {
  Impl() {
    MultiHandle multi = Network::makeMulti();
    if (!multi) throw std::runtime_error("libcurl cannot start an HTTP session");
    // The core gets the raw handle before the move below hands ownership to Network.
    core = std::make_shared<SessionCore>(multi.get());
    serial = std::make_unique<WorkQueue>(1);
    network = std::make_unique<Network>(std::move(multi), core);
  }

  ~Impl() {
    // Transfers are cancelled while the network still exists, and the network goes before the
    // queue that fetches and downloads were given.
    core->cancelAll();
    network.reset();
    if (serial->isWorker()) {
      // Destroyed from one of its own completions: a worker cannot join itself.
      std::thread([queue = std::move(serial)] {}).detach();
    }
  }

  FetchId begin(std::shared_ptr<FetchState> state, std::unique_ptr<Transfer> transfer) {
    FetchId id = state->id;
    // Registered before the start, so a transfer that ends at once still finds its state in the
    // core. The id was copied out first because this move empties the pointer.
    core->add(std::move(state));
    core->start(std::move(transfer));
    return id;
  }

  std::shared_ptr<SessionCore> core;
  std::unique_ptr<WorkQueue> serial;
  std::unique_ptr<Network> network;
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}

HttpSession::~HttpSession() = default;

FetchId HttpSession::stream(HttpRequest request, StreamHandlers handlers) {
  auto state = std::make_shared<StreamState>(nextFetchId(), std::move(handlers));
  auto transfer = std::make_unique<StreamTransfer>(state, std::move(request), impl_->core);
  return impl_->begin(std::move(state), std::move(transfer));
}

FetchId HttpSession::fetch(HttpRequest request, Completion completion) {
  auto state = std::make_shared<FetchState>(nextFetchId());
  auto transfer =
      std::make_unique<FetchTransfer>(state, std::move(request), std::move(completion), impl_->core, *impl_->serial);
  return impl_->begin(std::move(state), std::move(transfer));
}

FetchId HttpSession::download(HttpRequest request, std::string folder, DownloadCompletion completion) {
  auto state = std::make_shared<FetchState>(nextFetchId());
  auto transfer = std::make_unique<DownloadTransfer>(state, std::move(request), std::move(folder),
                                                     std::move(completion), impl_->core, *impl_->serial);
  return impl_->begin(std::move(state), std::move(transfer));
}

std::optional<HttpSession::Progress> HttpSession::progressOf(FetchId id) const { return impl_->core->progressOf(id); }

void HttpSession::cancel(FetchId id) { impl_->core->cancel(id); }

}  // namespace platform
