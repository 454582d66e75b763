#pragma once
// The engine's errors in the port's words and back: which error a failed app-scheme request
// hands the engine, and what kind of failure a load's error is. Plain functions of GLib error
// domains and codes, tested by table against the engine's own.
#include <glib.h>

#include "window/scheme_task.h"
#include "window/web_events.h"

namespace window {

struct EngineError {
  GQuark domain;
  int code;
};

// The error of the engine's own network stack (GIO's, libsoup's) that means the same as failure,
// or the engine's generic load failure. Never one the engine takes for a cancelled load: the
// engine shows its error page, and the shell hears of a failed load.
EngineError engineErrorFor(SchemeFailure failure);

// The kind of a failed load, from the error the engine reports it with.
LoadFailureKind loadFailureKindOf(GQuark domain, int code);

}  // namespace window
