#include "http/stream_transfer.h"

#include <string>

#include "platform/mainloop.h"

namespace http {
namespace {

// Pause above this many unread bytes; resume once the main loop is down to a quarter of it.
constexpr int64_t kWindow = 4 << 20;
constexpr int64_t kResumeAt = kWindow / 4;
// Holds the body back until the head's decision arrives.
constexpr int64_t kHeadHold = kWindow + 1;
// One hand-over to the main loop: the session's read size.
constexpr size_t kHandOver = 128 << 10;

using State = std::shared_ptr<StreamState>;
using Core = std::shared_ptr<SessionCore>;

// Runs a handler; a cancel from inside it leaves the handlers alive until it returns.
template <typename Call>
void runHandler(StreamState& state, Call&& call) {
  state.insideHandler = true;
  call();
  state.insideHandler = false;
  if (state.cancelled) state.handlers = {};
}

// Main loop: the handlers have taken `count` more bytes off the window.
void release(SessionCore& core, StreamState& state, int64_t count) {
  int64_t unread = state.unread.fetch_sub(count) - count;
  if (unread <= kResumeAt && state.parked.exchange(false)) core.resume(state.id);
}

void deliverHead(const Core& core, const State& state, const HttpResponse& response) {
  if (state->cancelled) return;
  bool allowed = true;
  if (state->handlers.onHead) runHandler(*state, [&] { allowed = state->handlers.onHead(response); });
  if (state->cancelled) return;
  if (!allowed) {
    core->cancel(state->id);
    return;
  }
  release(*core, *state, kHeadHold);
}

void deliverPiece(const Core& core, const State& state, const std::string& piece) {
  if (state->cancelled) return;
  if (state->handlers.onBody) runHandler(*state, [&] { state->handlers.onBody(piece); });
  if (state->cancelled || state->holdsBody) return;
  release(*core, *state, static_cast<int64_t>(piece.size()));
}

void deliverEnd(const Core& core, const State& state, const std::optional<HttpError>& error) {
  if (state->cancelled) return;
  core->forget(state->id);
  if (state->handlers.onDone) runHandler(*state, [&] { state->handlers.onDone(error); });
  state->cancelled = true;  // ended: a late cancel() or a stray callback finds nothing to do
  state->handlers = {};
}

}  // namespace

void giveBack(SessionCore& core, StreamState& state, int64_t count) {
  if (count > 0 && !state.cancelled) release(core, state, count);
}

void StreamState::dropped() {
  if (platform::MainLoop::onMainThread() && !insideHandler) handlers = {};
}

StreamTransfer::StreamTransfer(std::shared_ptr<StreamState> state, HttpRequest request,
                               std::shared_ptr<SessionCore> core)
    : Transfer(state, std::move(request)), stream_(std::move(state)), core_(std::move(core)) {}

void StreamTransfer::headRead() {
  // A redirect's head waits: if curl follows it, the next head is the one to show.
  if (!head().mayRedirect()) postHead();
}

size_t StreamTransfer::body(std::string_view data) {
  if (!headPosted_) postHead();  // a 3xx that curl did not follow after all
  if (mustWait()) return CURL_WRITEFUNC_PAUSE;
  if (gathered_.empty()) gathered_.reserve(kHandOver);
  gathered_.append(data);
  if (gathered_.size() >= kHandOver) handOver();
  return data.size();
}

void StreamTransfer::roundEnded() {
  if (!gathered_.empty()) handOver();
}

void StreamTransfer::finish(std::optional<HttpError> error) {
  if (!error && !headPosted_ && head().complete()) postHead();
  roundEnded();  // what arrived before the end is delivered before it
  platform::MainLoop::post(
      [core = core_, state = stream_, error = std::move(error)] { deliverEnd(core, state, error); });
}

void StreamTransfer::postHead() {
  auto response = this->response();
  if (!response) return;
  headPosted_ = true;
  stream_->unread += kHeadHold;
  platform::MainLoop::post(
      [core = core_, state = stream_, response = std::move(*response)] { deliverHead(core, state, response); });
}

void StreamTransfer::handOver() {
  stream_->unread += static_cast<int64_t>(gathered_.size());
  platform::MainLoop::post(
      [core = core_, state = stream_, piece = std::move(gathered_)] { deliverPiece(core, state, piece); });
  gathered_ = std::string();  // a moved-from string is valid but unspecified
}

bool StreamTransfer::mustWait() {
  if (stream_->unread.load() <= kWindow) return false;
  stream_->parked = true;
  // The main loop may have caught up meanwhile without seeing the flag: then take it back.
  if (stream_->unread.load() <= kWindow && stream_->parked.exchange(false)) return false;
  return true;
}

}  // namespace http
