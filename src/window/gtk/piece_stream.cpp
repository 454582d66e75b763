#include "window/gtk/piece_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/gobject_ptr.h"

using window::GOwned;
using window::GRef;

namespace {

struct State {
  std::deque<GOwned<GBytes, g_bytes_unref>> pieces;
  size_t offset = 0;  // into the first piece
  size_t queued = 0;  // bytes pushed and not yet read
  bool finished = false;
  std::optional<std::string> failure;
  bool stopped = false;  // the reader went away before the end
  std::function<void()> onStop;
  std::function<void()> onDrained;
  size_t drainMark = 0;
  GRef<GTask> parked;  // a read waiting for data
  char* parkedBuffer = nullptr;
  gsize parkedCount = 0;
  gulong cancelHandler = 0;
};

}  // namespace

struct KavroPieceStream {
  GInputStream parent;
  State* state;
};

struct KavroPieceStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(KavroPieceStream, kavro_piece_stream, G_TYPE_INPUT_STREAM)

namespace {

State& stateOf(gpointer stream) { return *reinterpret_cast<KavroPieceStream*>(stream)->state; }

bool atEnd(const State& s) { return s.pieces.empty() && (s.finished || s.failure); }

// Copies queued bytes into buffer; answers how many.
gsize take(State& s, char* buffer, gsize count) {
  gsize copied = 0;
  while (copied < count && !s.pieces.empty()) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(s.pieces.front().get(), &size));
    gsize n = std::min(count - copied, size - s.offset);
    std::memcpy(buffer + copied, data + s.offset, n);
    copied += n;
    s.offset += n;
    s.queued -= n;
    if (s.offset == size) {
      s.pieces.pop_front();
      s.offset = 0;
    }
  }
  return copied;
}

// Called from the stream's GIO callbacks: whatever the stop sets off must not unwind into them.
void stop(State& s) noexcept {
  if (s.stopped || (s.finished && s.pieces.empty())) return;
  s.stopped = true;
  s.onDrained = nullptr;
  if (auto onStop = std::exchange(s.onStop, nullptr)) window::catchAll("piece stream stop", onStop);
}

// After a read took bytes: the writer's wish to hear of a short queue, granted once.
void drained(State& s) noexcept {
  if (!s.onDrained || s.queued > s.drainMark) return;
  if (auto onDrained = std::exchange(s.onDrained, nullptr)) window::catchAll("piece stream drained", onDrained);
}

// Answers a read from the queue: bytes, the end, or the failure.
void answer(GTask* task, State& s, char* buffer, gsize count) {
  if (!s.pieces.empty()) {
    g_task_return_int(task, static_cast<gssize>(take(s, buffer, count)));
  } else if (s.failure) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", s.failure->c_str());
  } else {
    g_task_return_int(task, 0);
  }
}

// Takes the parked read out of the state; the caller answers it.
GRef<GTask> unpark(State& s) {
  GRef<GTask> task = std::move(s.parked);
  if (task && s.cancelHandler) g_cancellable_disconnect(g_task_get_cancellable(task.get()), s.cancelHandler);
  s.cancelHandler = 0;
  return task;
}

// The parked read can go on: clear it first, since the reader starts its next read at once.
void wake(State& s) {
  if (!s.parked || (s.pieces.empty() && !atEnd(s))) return;
  GRef<GTask> task = unpark(s);
  answer(task.get(), s, s.parkedBuffer, s.parkedCount);
}

void cancelled(GCancellable*, gpointer stream) noexcept {
  // Runs inside g_cancellable_cancel; answer the parked read from an idle callback instead, where
  // disconnecting the handler is allowed.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        State& s = stateOf(data);
        if (GRef<GTask> task = unpark(s)) {
          g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "The read was cancelled");
        }
        stop(s);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(stream), g_object_unref);
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) noexcept {
  State& s = stateOf(stream);
  auto task = GRef<GTask>::adopt(g_task_new(stream, cancellable, callback, data));
  g_task_set_priority(task.get(), priority);
  if (g_task_return_error_if_cancelled(task.get())) {
    stop(s);
    return;
  }
  if (!s.pieces.empty() || atEnd(s)) {
    answer(task.get(), s, static_cast<char*>(buffer), count);
    drained(s);
    return;
  }
  s.parked = std::move(task);
  s.parkedBuffer = static_cast<char*>(buffer);
  s.parkedCount = count;
  if (cancellable) s.cancelHandler = g_cancellable_connect(cancellable, G_CALLBACK(cancelled), stream, nullptr);
}

gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) noexcept {
  return g_task_propagate_int(G_TASK(result), error);
}

gssize readSync(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) noexcept {
  State& s = stateOf(stream);
  if (!s.pieces.empty()) {
    auto n = static_cast<gssize>(take(s, static_cast<char*>(buffer), count));
    drained(s);
    return n;
  }
  if (s.failure) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", s.failure->c_str());
    return -1;
  }
  if (s.finished) return 0;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "No data yet");
  return -1;
}

gboolean closeSync(GInputStream* stream, GCancellable*, GError**) noexcept {
  stop(stateOf(stream));
  return TRUE;
}

// Closing runs here, on the main thread, never on a worker thread as the default would.
void closeAsync(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                gpointer data) noexcept {
  stop(stateOf(stream));
  auto task = GRef<GTask>::adopt(g_task_new(stream, cancellable, callback, data));
  g_task_return_boolean(task.get(), TRUE);
}

gboolean closeFinish(GInputStream*, GAsyncResult* result, GError** error) noexcept {
  return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace

static void kavro_piece_stream_init(KavroPieceStream* stream) {
  // Out of memory ends the process here, as it does in GLib's own allocations.
  try {
    stream->state = new State();
  } catch (...) {
    g_error("cannot make a piece stream");
  }
}

static void kavro_piece_stream_finalize(GObject* object) noexcept {
  State* s = reinterpret_cast<KavroPieceStream*>(object)->state;
  stop(*s);
  delete s;
  G_OBJECT_CLASS(kavro_piece_stream_parent_class)->finalize(object);
}

static void kavro_piece_stream_class_init(KavroPieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kavro_piece_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = readSync;
  input->read_async = readAsync;
  input->read_finish = readFinish;
  input->close_fn = closeSync;
  input->close_async = closeAsync;
  input->close_finish = closeFinish;
}

namespace window {

GRef<GInputStream> pieceStreamNew() {
  return GRef<GInputStream>::adopt(G_INPUT_STREAM(g_object_new(kavro_piece_stream_get_type(), nullptr)));
}

namespace {

void queue(State& s, GOwned<GBytes, g_bytes_unref> bytes) {
  s.queued += g_bytes_get_size(bytes.get());
  s.pieces.push_back(std::move(bytes));
  wake(s);
}

bool takesPieces(const State& s) { return !s.stopped && !s.finished && !s.failure; }

}  // namespace

void pieceStreamPush(GInputStream* stream, std::string_view piece) {
  State& s = stateOf(stream);
  if (piece.empty() || !takesPieces(s)) return;
  queue(s, GOwned<GBytes, g_bytes_unref>(g_bytes_new(piece.data(), piece.size())));
}

void pieceStreamPushPiece(GInputStream* stream, Piece piece) {
  State& s = stateOf(stream);
  if (piece.empty() || !takesPieces(s)) return;
  size_t size = piece.size();
  auto [data, release] = piece.detach();
  queue(s, GOwned<GBytes, g_bytes_unref>(g_bytes_new_with_free_func(data, size, release, data)));
}

void pieceStreamFinish(GInputStream* stream) {
  State& s = stateOf(stream);
  s.finished = true;
  s.onDrained = nullptr;  // the writer has nothing more to give
  wake(s);
}

void pieceStreamFail(GInputStream* stream, const char* message) {
  State& s = stateOf(stream);
  if (s.finished) return;
  s.failure = message;
  s.onDrained = nullptr;
  wake(s);
}

size_t pieceStreamQueued(GInputStream* stream) { return stateOf(stream).queued; }

void pieceStreamOnDrained(GInputStream* stream, size_t mark, std::function<void()> drained) {
  State& s = stateOf(stream);
  if (s.stopped || s.finished || s.failure) return;
  s.drainMark = mark;
  s.onDrained = std::move(drained);
}

void pieceStreamOnStop(GInputStream* stream, std::function<void()> stopped) {
  stateOf(stream).onStop = std::move(stopped);
}

}  // namespace window
