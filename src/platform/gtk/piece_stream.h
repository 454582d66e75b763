#pragma once
// The body of an app-scheme answer as the web view reads it: pieces queued as they arrive, a read
// parked while the queue is empty, and a signal when the reader gives up before the end (it
// cancelled a read, closed the stream, or dropped it).
#include <gio/gio.h>

#include <functional>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"

namespace platform {

GRef<GInputStream> pieceStreamNew();
void pieceStreamPush(GInputStream* stream, std::string_view piece);
// The end of the body: reads answer 0 once the queue is empty.
void pieceStreamFinish(GInputStream* stream);
// A failure after the head: the next read fails with this message.
void pieceStreamFail(GInputStream* stream, const char* message);
// Called once, on the main thread, when the reader stops before the end of the body.
void pieceStreamOnStop(GInputStream* stream, std::function<void()> stopped);

}  // namespace platform
