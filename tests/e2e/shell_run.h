#pragma once
// One run of the real Kavro program on a Desktop, with a profile of its own (XDG folders and
// defaults), reading its standard output: the event lines (G_MESSAGES_DEBUG=Kavro) and the
// self-test lines.
#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "util/json.h"

struct ShellOptions {
  std::string server;                              // "KavroServer"
  std::map<std::string, std::string> defaults;     // more lines for a new profile's defaults.ini
  bool stay = false;                               // KAVRO_SELFTEST_STAY
  std::string bus;                                 // a session bus address; none: no bus at all
  std::string binary;                              // the program to run; none: the build's
  std::map<std::string, std::string> environment;  // more variables for the program, set last (LANG, ...)
  // Another user to run the program as (through setpriv, with the profile made theirs); none:
  // this process's user.
  std::optional<unsigned> user;
};

class ShellRun {
 public:
  ShellRun(const Desktop& desktop, std::string profile, ShellOptions options);
  ~ShellRun();
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  bool started() const { return process_ != nullptr; }
  // The next event line (after the ones already taken) that starts with prefix.
  std::optional<std::string> event(const std::string& prefix, double seconds = 20);
  // The next self-test line's object whose "href" starts with hrefPrefix and whose "text" holds
  // showing: a blank page that reports first, while the window is still being made, is passed over.
  std::optional<util::JsonDocument> selfTest(const std::string& hrefPrefix, double seconds = 20,
                                             const std::string& showing = "");
  // How many event lines so far start with prefix, taken or not.
  size_t count(const std::string& prefix) const;
  // Waits until the launcher page has run its script: it announces itself once loaded, and the
  // shell answers with one more "launcher" event line besides the start-up check's.
  bool launcherLoaded(double seconds = 10);
  // Every line so far, for messages on failure.
  std::string transcript() const;

  // Focuses the main window and types keys (xdotool key names).
  void key(const std::string& keys);
  // The exit status once the program ended, or none after the time-out.
  std::optional<int> exited(double seconds);

  std::string defaultsText() const;
  std::string dataDir() const { return profile_ + "/data/Kavro/data"; }

 private:
  void readLines();
  std::optional<std::string> take(const std::function<bool(const std::string&)>& wanted, double seconds);

  const Desktop& desktop_;
  std::string profile_;
  GSubprocess* process_ = nullptr;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;  // lines before this index have been looked at by take()
  bool ended_ = false;
};
