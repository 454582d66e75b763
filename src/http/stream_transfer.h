#pragma once
// The streaming shape: head, body pieces and the end are posted to the main loop in order.
// curl hands the body over 16 KiB at a time whatever its buffer size, so pieces are gathered
// into hand-overs of up to 128 KiB, each posted when full or when curl's round is over. The
// transfer waits while the head's allow/cancel decision is pending and while too many
// posted bytes are still unread, so data never piles up without bound. A stream whose handlers
// hold the body keeps its bytes in the window until the caller gives them back.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "http/fetch_state.h"
#include "http/session_core.h"
#include "http/transfer.h"

namespace http {

struct StreamState : FetchState {
  StreamState(FetchId fetchId, HttpSession::StreamHandlers streamHandlers)
      : FetchState(fetchId), holdsBody(streamHandlers.holdsBody), handlers(std::move(streamHandlers)) {}
  void dropped() override;

  const bool holdsBody;
  HttpSession::StreamHandlers handlers;  // main thread only
  bool insideHandler = false;            // main thread only
  // Bytes posted to the main loop and not yet handed over; the pending head counts as a full window.
  std::atomic<int64_t> unread{0};
  // The network thread paused the transfer; whoever clears this owes it a resume.
  std::atomic<bool> parked{false};
};

// Main loop: the caller has passed on `count` more bytes of a stream that holds its body.
void giveBack(SessionCore& core, StreamState& state, int64_t count);

class StreamTransfer : public Transfer {
 public:
  StreamTransfer(std::shared_ptr<StreamState> state, HttpRequest request, std::shared_ptr<SessionCore> core);
  void finish(std::optional<HttpError> error) override;
  void roundEnded() override;

 private:
  void headRead() override;
  size_t body(std::string_view data) override;
  void postHead();
  void handOver();
  bool mustWait();

  std::shared_ptr<StreamState> stream_;
  std::shared_ptr<SessionCore> core_;
  bool headPosted_ = false;
  std::string gathered_;  // body bytes not yet posted
};

}  // namespace http
