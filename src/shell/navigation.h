#pragma once
// Where each navigation of the shell's web views goes: it loads here, it goes to the game's page
// in the app instead, it is handed to the browser, or it is refused. One pure function, asked at
// every hook that sees a navigation: the engine's question, the main frame's start, its answer
// and its failure. It remembers only when it started the browser (a value passed in and out).
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "window/web_events.h"

namespace shell {

namespace navigation {

enum class Hook { Action, Started, Response, Failed };

struct Navigation {
  bool mainView = true;  // false: a popup window's view, which follows the same rules
  Hook hook = Hook::Action;
  // Action only: the frame, as far as the engine tells. The later hooks are the view's main frame.
  window::NavigationTarget target = window::NavigationTarget::MainFrame;
  std::string url;
  // The player's click or key: the engine's word, or the shell's relay seeing a trusted event.
  bool gesture = false;
  bool download = false;  // Response only: a main-frame answer the view cannot show
  uint64_t id = 0;        // one number per navigation, the same at each of its hooks
};

enum class Verdict {
  Load,       // the view goes on loading it
  LoadInApp,  // refused here; url (the game's page in the app) loads in the same view instead
  Browser,    // refused here; url is handed to the desktop's browser or mail program
  Refuse,
};

struct Decision {
  Verdict verdict = Verdict::Refuse;
  std::string url;
  bool operator==(const Decision&) const = default;
};

// The browser starts at most this often in any minute.
constexpr size_t kBrowserPerMinute = 3;

// What the decisions remember: when the browser was started within the last minute, and for
// which navigations (the last few).
struct Book {
  std::deque<double> opened;
  std::deque<uint64_t> handedOut;
  bool operator==(const Book&) const = default;
};

struct Where {
  bool held = false;            // the stop or update-needed page holds the window
  std::string_view serverHost;  // the server's lower-cased host
  std::string_view server;      // the server's URL, for a download's address
  double now = 0;               // seconds, any monotonic clock
};

struct Judged {
  Book book;
  Decision decision;
};

// The rules, in order:
// - A main-frame answer the view cannot show (a download) goes to the browser, the app's own
//   address in its server form.
// - The engine's question that names no frame is let through unless it is the game's own while a
//   notice page holds the window (nothing of the game can be there); the main frame's start
//   judges it again. Frames inside a page are left alone.
// - A new window opens only for the player's gesture; one with no address is a blank one.
// - about:, data: and blob: load. The app scheme loads on its own host unless a notice page
//   holds the window; on another host it is refused. The game's site on http(s) loads as the
//   in-app page instead (refused while a notice page holds).
// - Any other http, https or mailto address goes to the browser, only for the player's gesture,
//   once per navigation and at most kBrowserPerMinute times a minute; otherwise it is refused.
// - Every other scheme is refused: no desktop program starts for it.
Judged decide(Book book, const Navigation& navigation, const Where& where);

}  // namespace navigation

}  // namespace shell
