#pragma once
// The body of an app-scheme answer as the web view reads it: pieces queued as they arrive, a read
// parked while the queue is empty, a signal when reads have drained the queue down to a mark (so
// the writer pushes only as fast as the reader takes), and a signal when the reader gives up before the end (it
// cancelled a read, closed the stream, or dropped it).
#include <gio/gio.h>

#include <functional>
#include <string_view>

#include "window/gtk/gobject_ptr.h"
#include "window/scheme_task.h"

namespace window {

GRef<GInputStream> pieceStreamNew();
void pieceStreamPush(GInputStream* stream, std::string_view piece);
// The same without a copy: the stream keeps the piece's bytes until the reader has taken them.
void pieceStreamPushPiece(GInputStream* stream, Piece piece);
// The end of the body: reads answer 0 once the queue is empty.
void pieceStreamFinish(GInputStream* stream);
// A failure after the head: the next read fails with this message.
void pieceStreamFail(GInputStream* stream, const char* message);
// Bytes pushed that the reader has not taken yet.
size_t pieceStreamQueued(GInputStream* stream);
// Called once, on the main thread, when a read leaves at most `mark` bytes queued; replaces an
// earlier wish; dropped at a stop, the finish or a failure; never called from inside a push.
void pieceStreamOnDrained(GInputStream* stream, size_t mark, std::function<void()> drained);
// Called once, on the main thread, when the reader stops before the end of the body.
void pieceStreamOnStop(GInputStream* stream, std::function<void()> stopped);

}  // namespace window
