#pragma once
// What a route works with, and nothing more: the task book (the one way to write to a task), the
// warden, the UI, the handler's lifetime (work a route posts or times through it runs only while
// the handler lives) and the way to the game server. The handler owns them all and outlives its
// routes. Main thread only, unless a member says otherwise.
#include <optional>
#include <string>

#include "handler/task_book.h"
#include "http/session.h"
#include "platform/lifetime.h"
#include "warden/ui.h"
#include "warden/warden.h"
#include "window/scheme_task.h"

namespace handler {

// The game server and the handler's two sessions to it.
struct Upstream {
  std::string server;
  http::HttpSession& plain;   // whole answers: sealed pages and the chunk service
  http::HttpSession& stream;  // answers passed to the page as they arrive

  // The server's request for a page's request (toServer in upstream.h). Any thread.
  http::HttpRequest request(const window::SchemeRequest& page, const std::string& path,
                            const std::optional<std::string>& query, const std::string& method,
                            std::optional<std::string> body) const;
};

struct RouteContext {
  using Task = TaskBook::Task;

  TaskBook& book;
  warden::KavroWarden& warden;
  warden::KavroUI& ui;
  platform::Lifetime& lifetime;
  Upstream upstream;
  std::string resourceDir;  // holds sleep.html

  // Ends a live task with the error, or with "cannot connect to host" when there is none.
  void failed(const Task& task, std::optional<window::SchemeError> error) const;
  // The sleep page's bytes; none when it cannot be read.
  std::optional<std::string> sleepData() const;
  void answerSleep(const Task& task, std::string page) const;
  // Answers a live task with the sleep page; false when the page cannot be read or the task is over.
  bool sleepPage(const Task& task) const;
  // Tells the UI that the server wants a newer Kavro, with the release's shell versions when known.
  void updateNeeded() const;
};

// A top-level document load: a fetch of the page's own address from inside it is none.
bool isPage(const RouteContext::Task& task);

}  // namespace handler
