#pragma once
// The app scheme on the web view: each request becomes a SchemeTask whose answer streams back
// through a piece stream.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "window/scheme_task.h"

namespace window {

struct SchemeCallbacks {
  std::function<void(std::shared_ptr<SchemeTask>)> started;
  std::function<void(const std::shared_ptr<SchemeTask>&)> stopped;
};

// Registers the scheme on the context as secure and CORS-enabled. The context and every task
// share the callbacks; whatever they reach must guard itself against being gone.
void registerAppScheme(WebKitWebContext* context, const char* scheme, SchemeCallbacks callbacks);

}  // namespace window
