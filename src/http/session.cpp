/*
 * Assembles a session from a shared core, a serial completion queue and a network thread, and
 * turns public calls into work for them. A new fetch gets an identifier and a state object, is
 * entered in the core's table and then queued as a transfer for the network thread. Release,
 * progress and cancel find it again in that table by identifier. The core is held by shared
 * pointer, so callbacks still queued can outlive the session.
 */
#include "http/session.h"

#include <atomic>
#include <exception>
#include <thread>

#include "http/network.h"
#include "http/session_core.h"
#include "http/stream_transfer.h"
#include "http/whole_transfers.h"
#include "platform/workqueue.h"

namespace http {

namespace {

// Identifiers are unique across every session of the process.
FetchId nextFetchId() {
  static std::atomic<FetchId> next{1};
  return next.fetch_add(1);
}

}  // namespace

struct HttpSession::Impl {
  // May throw when a thread cannot be started; create() turns that into an error.
  explicit Impl(MultiHandle multi)
      : core(std::make_shared<SessionCore>(multi.get())),
        serial(std::make_unique<platform::WorkQueue>(1)),
        network(std::make_unique<Network>(std::move(multi), core)) {}

  ~Impl() {
    // Live fetches are marked cancelled before anything is torn down. The network goes before the
    // queue because fetch and download transfers are built with a reference to that queue.
    core->cancelAll();
    network.reset();
    if (serial->isWorker()) {
      // Destroyed from one of its own completions: a worker cannot join itself.
      std::thread([queue = std::move(serial)] {}).detach();
    }
  }

  // The state must be in the table before the transfer is queued: a fetch that ended first would
  // call forget() too early and its entry would then stay. The identifier is read before the state
  // is moved away.
  FetchId begin(std::shared_ptr<FetchState> state, std::unique_ptr<Transfer> transfer) {
    FetchId id = state->id;
    core->add(std::move(state));
    core->start(std::move(transfer));
    return id;
  }

  // Members are initialised in this order, so the core reads multi.get() before the network's
  // initialiser moves the handle out.
  std::shared_ptr<SessionCore> core;
  std::unique_ptr<platform::WorkQueue> serial;
  std::unique_ptr<Network> network;
};

std::unique_ptr<HttpSession> HttpSession::create(std::string* error) {
  auto failed = [error](std::string why) -> std::unique_ptr<HttpSession> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  try {
    MultiHandle multi = Network::makeMulti();
    if (!multi) return failed("libcurl cannot start an HTTP session");
    return std::unique_ptr<HttpSession>(new HttpSession(std::make_unique<Impl>(std::move(multi))));
  } catch (const std::exception& e) {
    return failed(std::string("cannot start an HTTP session: ") + e.what());
  } catch (...) {
    return failed("cannot start an HTTP session");
  }
}

HttpSession::HttpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpSession::~HttpSession() = default;

FetchId HttpSession::stream(HttpRequest request, StreamHandlers handlers) {
  auto state = std::make_shared<StreamState>(nextFetchId(), std::move(handlers));
  // The transfer copies the pointer before begin() takes it, so the table and the transfer share
  // one state.
  auto transfer = std::make_unique<StreamTransfer>(state, std::move(request), impl_->core);
  return impl_->begin(std::move(state), std::move(transfer));
}

FetchId HttpSession::fetch(HttpRequest request, Completion completion) {
  auto state = std::make_shared<FetchState>(nextFetchId());
  auto transfer =
      std::make_unique<FetchTransfer>(state, std::move(request), std::move(completion), impl_->core, *impl_->serial);
  return impl_->begin(std::move(state), std::move(transfer));
}

FetchId HttpSession::download(HttpRequest request, std::string folder, DownloadCompletion completion,
                              std::string resumePath) {
  auto state = std::make_shared<FetchState>(nextFetchId());
  auto transfer =
      std::make_unique<DownloadTransfer>(state, std::move(request), std::move(folder), std::move(completion),
                                         impl_->core, *impl_->serial, std::move(resumePath));
  return impl_->begin(std::move(state), std::move(transfer));
}

void HttpSession::release(FetchId id, int64_t count) {
  // An ended fetch, or one that is not a stream, gives a null pointer here and the call does
  // nothing.
  if (auto state = std::dynamic_pointer_cast<StreamState>(impl_->core->find(id))) giveBack(*impl_->core, *state, count);
}

std::optional<HttpSession::Progress> HttpSession::progressOf(FetchId id) const { return impl_->core->progressOf(id); }

void HttpSession::cancel(FetchId id) { impl_->core->cancel(id); }

}  // namespace http
