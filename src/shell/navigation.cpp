/*
 * Sorts an address into a Kind by its scheme and host, then picks a verdict from that kind, the
 * hook, the target frame, the gesture and whether a notice page holds the window. decide() builds
 * a Judge for one call; the Judge owns the Book while it works and hands it back beside the
 * decision. Only browser() changes the Book, so the caller must pass the returned one into the
 * next call for the browser limits to hold.
 */
#include "shell/navigation.h"

#include <algorithm>
#include <utility>

#include "config/settings.h"
#include "platform/url.h"
#include "shell/policy.h"

namespace shell {

namespace navigation {
namespace {

constexpr double kMinute = 60;
constexpr size_t kHandedOutKept = 16;

enum class Kind { Inert, OwnApp, ForeignApp, OwnWeb, Web, Mail, Other };

// An address that does not parse, or an http(s) one with an empty host that ours() does not claim,
// counts as Other.
Kind kindOf(const std::string& url, std::string_view serverHost) {
  auto parts = platform::parseUrl(url);
  if (!parts) return Kind::Other;
  const std::string& scheme = parts->scheme;
  if (scheme == "about" || scheme == "data" || scheme == "blob") return Kind::Inert;
  bool own = ours(url, serverHost);
  if (scheme == config::KavroScheme) return own ? Kind::OwnApp : Kind::ForeignApp;
  if (scheme == "http" || scheme == "https") return own ? Kind::OwnWeb : parts->host.empty() ? Kind::Other : Kind::Web;
  if (scheme == "mailto") return Kind::Mail;
  return Kind::Other;
}

Decision verdict(Verdict verdict, std::string url = {}) { return {verdict, std::move(url)}; }

// The server form of an in-app address: the server's URL and the same path.
std::string serverForm(const std::string& url, std::string_view server) {
  auto parts = platform::parseUrl(url);
  std::string path = parts && !parts->path.empty() ? parts->path : "/";
  return config::serverBase(server) + path;
}

class Judge {
 public:
  Judge(Book book, const Navigation& navigation, const Where& where)
      : book_(std::move(book)), nav_(navigation), where_(where) {}

  // decide() must finish before book_ is moved out, because browser() writes into it.
  Judged run() && {
    Decision decision = decide();
    return {std::move(book_), std::move(decision)};
  }

 private:
  Decision decide() {
    bool newWindow = nav_.hook == Hook::Action && nav_.target == window::NavigationTarget::NewWindow;
    // A window asked for with no address (window.open("")) is a blank one.
    Kind kind = newWindow && nav_.url.empty() ? Kind::Inert : kindOf(nav_.url, where_.serverHost);
    // Comes before the switch, which would let an OwnApp address load in the view.
    if (nav_.hook == Hook::Response && nav_.download) {
      if (kind == Kind::OwnApp) return browser(serverForm(nav_.url, where_.server));
      if (kind == Kind::Web) return browser(nav_.url);
      return verdict(Verdict::Refuse);
    }
    if (nav_.hook == Hook::Action && nav_.target == window::NavigationTarget::AnyFrame) {
      bool game = kind == Kind::OwnApp || kind == Kind::ForeignApp || kind == Kind::OwnWeb;
      return verdict(where_.held && game ? Verdict::Refuse : Verdict::Load);
    }
    if (newWindow && !nav_.gesture) return verdict(Verdict::Refuse);
    switch (kind) {
      case Kind::Inert:
        return verdict(Verdict::Load);
      case Kind::OwnApp:
        return verdict(where_.held ? Verdict::Refuse : Verdict::Load);
      case Kind::OwnWeb:
        return where_.held ? verdict(Verdict::Refuse) : verdict(Verdict::LoadInApp, inApp(nav_.url));
      case Kind::Web:
      case Kind::Mail:
        return browser(nav_.url);
      case Kind::ForeignApp:
      case Kind::Other:
        return verdict(Verdict::Refuse);
    }
    return verdict(Verdict::Refuse);
  }

  // The checks come before the book is written, so a refusal uses up nothing. With starts at 0, 10
  // and 20 seconds, a request at 59 is refused; at 60 the first entry drops out and the request
  // passes.
  Decision browser(const std::string& url) {
    if (!nav_.gesture) return verdict(Verdict::Refuse);
    auto& handed = book_.handedOut;
    // The same id comes back at later hooks, and must not start the browser again.
    if (std::find(handed.begin(), handed.end(), nav_.id) != handed.end()) return verdict(Verdict::Refuse);
    while (!book_.opened.empty() && book_.opened.front() <= where_.now - kMinute) book_.opened.pop_front();
    if (book_.opened.size() >= kBrowserPerMinute) return verdict(Verdict::Refuse);
    book_.opened.push_back(where_.now);
    handed.push_back(nav_.id);
    // The seventeenth id pushes out the oldest, which keeps the list bounded.
    if (handed.size() > kHandedOutKept) handed.pop_front();
    return verdict(Verdict::Browser, url);
  }

  Book book_;
  const Navigation& nav_;
  const Where& where_;
};

}  // namespace

Judged decide(Book book, const Navigation& navigation, const Where& where) {
  return Judge(std::move(book), navigation, where).run();
}

}  // namespace navigation

}  // namespace shell
