#pragma once
// The engine's own account of how it draws (webkit://gpu), for Copy Diagnostics.
#include <webkit2/webkit2.h>

#include "window/shell_window.h"

namespace window {

// Loads webkit://gpu in a web view of its own that is never shown, with the context's settings,
// and reads its text in a script world of the shell's: no page of the game's takes part. done
// gets the text, or why there is none (within 10 seconds).
void readGpuReport(WebKitWebContext* context, ShellWindow::Evaluated done);

}  // namespace window
