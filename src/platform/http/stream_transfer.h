#pragma once
// The streaming shape: head, body pieces and the end are posted to the main loop in order.
// The transfer waits while the head's allow/cancel decision is pending and while too many
// posted bytes are still unread, so data never piles up without bound.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/http/fetch_state.h"
#include "platform/http/session_core.h"
#include "platform/http/transfer.h"

namespace platform::http {

struct StreamState : FetchState {
  StreamState(FetchId fetchId, HttpSession::StreamHandlers streamHandlers)
      : FetchState(fetchId), handlers(std::move(streamHandlers)) {}
  void dropped() override;

  HttpSession::StreamHandlers handlers;  // main thread only
  bool insideHandler = false;            // main thread only
  // Bytes posted to the main loop and not yet handed over; the pending head counts as a full window.
  std::atomic<int64_t> unread{0};
  // The network thread paused the transfer; whoever clears this owes it a resume.
  std::atomic<bool> parked{false};
};

class StreamTransfer : public Transfer {
 public:
  StreamTransfer(std::shared_ptr<StreamState> state, HttpRequest request, std::shared_ptr<SessionCore> core);
  void finish(std::optional<HttpError> error) override;

 private:
  void headRead() override;
  size_t body(std::string_view data) override;
  void postHead();
  bool mustWait();

  std::shared_ptr<StreamState> stream_;
  std::shared_ptr<SessionCore> core_;
  bool headPosted_ = false;
};

}  // namespace platform::http
