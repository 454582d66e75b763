/*
 * Starts the program under test as a child process with its own profile and environment, then
 * turns its output into something a test can wait on. A reader thread appends lines to a shared
 * list under a mutex and signals a condition variable. Event and self-test waits consume that list
 * through one forward-moving index, so a line passed over by one wait is gone for the next.
 * Counting and the transcript read the whole list without moving the index.
 */
#include "shell_run.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace {

// "(Kavro:123): Kavro-DEBUG: 10:00:00.000: text" -> "text"
std::optional<std::string> eventText(const std::string& line) {
  size_t at = line.find("Kavro-DEBUG: ");
  if (at == std::string::npos) return std::nullopt;
  // The search starts 13 characters on, past "Kavro-DEBUG: ". The colons inside 10:00:00.000 have
  // no space after them, so the first ": " found is the one that closes the time.
  size_t text = line.find(": ", at + 13);
  if (text == std::string::npos) return std::nullopt;
  return line.substr(text + 2);
}

}  // namespace

// Folders and settings come first, then the environment, then the spawn, and the reader thread
// last, because it reads from process_. If the spawn fails, process_ stays null, no thread starts
// and the reason is left in lines_ for transcript().
ShellRun::ShellRun(const Desktop& desktop, std::string profile, ShellOptions options)
    : desktop_(desktop), profile_(std::move(profile)) {
  // A profile used before keeps what the program wrote into it.
  platform::createDirectories(profile_ + "/config/Kavro");
  std::string path = profile_ + "/config/Kavro/defaults.ini";
  // For a profile that already has this file, options.server and options.defaults have no effect.
  if (!platform::fileExists(path)) {
    std::string ini = "[Kavro]\nKavroServer=" + options.server + "\n";
    for (const auto& [key, value] : options.defaults) ini += key + "=" + value + "\n";
    platform::writeAtomically(path, ini);
  }

  // Standard error joins standard output in one pipe, so a single reader sees both in the order
  // they were written.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  auto set = [&](const char* name, const std::string& value) {
    g_subprocess_launcher_setenv(launcher, name, value.c_str(), TRUE);
  };
  set("DISPLAY", desktop.display());
  if (desktop.waylandDisplay().empty()) {
    set("GDK_BACKEND", "x11");
    // The child inherits this process's environment, so a variable it must not see has to be
    // removed explicitly.
    g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
  } else {
    // A Wayland session as a desktop starts programs in it: the program picks its backend, and
    // finds the compositor's socket by its name in the session's runtime folder (where the
    // engine's sandbox finds it too).
    g_subprocess_launcher_unsetenv(launcher, "GDK_BACKEND");
    // The socket's path is split in two: /tmp/s/wayland-1 gives WAYLAND_DISPLAY=wayland-1 here and
    // XDG_RUNTIME_DIR=/tmp/s below.
    std::filesystem::path socket = desktop.waylandDisplay();
    set("WAYLAND_DISPLAY", socket.filename().string());
    set("XDG_SESSION_TYPE", "wayland");
  }
  set("XDG_CONFIG_HOME", profile_ + "/config");
  set("XDG_DATA_HOME", profile_ + "/data");
  set("XDG_CACHE_HOME", profile_ + "/cache");
  set("XDG_STATE_HOME", profile_ + "/state");
  set("XDG_RUNTIME_DIR", desktop.waylandDisplay().empty()
                             ? profile_ + "/runtime"
                             : std::filesystem::path(desktop.waylandDisplay()).parent_path().string());
  set("G_MESSAGES_DEBUG", "Kavro");
  set("KAVRO_SELFTEST", "1");
  set("NO_AT_BRIDGE", "1");
  // Without a session bus every run is its own instance.
  set("DBUS_SESSION_BUS_ADDRESS", options.bus.empty() ? "unix:path=" + profile_ + "/no-bus" : options.bus);
  if (options.stay) set("KAVRO_SELFTEST_STAY", "1");
  // Coming after the other settings, these replace a variable of the same name set above.
  for (const auto& [name, value] : options.environment) set(name.c_str(), value);
  platform::createDirectories(profile_ + "/runtime");
  g_chmod((profile_ + "/runtime").c_str(), 0700);

  GError* error = nullptr;
  std::string binary = options.binary.empty() ? KAVRO_BINARY : options.binary;
  std::vector<std::string> argv;
  if (options.user) {
    // The profile is the user's own, as a player's home is.
    std::string id = std::to_string(*options.user);
    // Runs after the profile's folders and defaults.ini are made, so that they change hands too.
    // lchown changes a symbolic link itself, not its target. A failure is noted in lines_ and the
    // launch goes on; no lock is needed, as the reader has not started.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile_)) {
      if (lchown(entry.path().c_str(), *options.user, *options.user) != 0) lines_.push_back("chown failed");
    }
    if (chown(profile_.c_str(), *options.user, *options.user) != 0) lines_.push_back("chown failed");
    // setpriv replaces itself with the program, so the process watched, killed and asked for its
    // status is the program itself.
    argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  argv.push_back(binary);
  // These pointers borrow from argv's strings, so argv must stay unchanged until the spawn.
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process_) {
    lines_.push_back(std::string("spawn failed: ") + error->message);
    g_error_free(error);
    return;
  }
  reader_ = std::thread([this] { readLines(); });
}

// The order matters: killing the program closes its end of the pipe, which lets the blocked reader
// finish, and the reader must be joined before process_ is released because it uses that object's
// pipe. Another process that inherited the pipe keeps the join waiting until it ends too.
ShellRun::~ShellRun() {
  if (process_) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  if (reader_.joinable()) reader_.join();
  g_clear_object(&process_);
}

void ShellRun::readLines() {
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // The read blocks without the mutex, which is taken per line, so waiting tests can go on looking
  // at lines_. Null means end of output or a read error, and either ends the loop.
  while (gchar* line = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, nullptr)) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    g_free(line);
    arrived_.notify_all();
  }
  g_object_unref(in);
  std::lock_guard lock(mutex_);
  // This marks the end of the output, not of the process: a program started by this one may still
  // hold the pipe open.
  ended_ = true;
  arrived_.notify_all();
}

// The predicate runs with mutex_ held, so it must not call count() or transcript(), which lock it
// again.
std::optional<std::string> ShellRun::take(const std::function<bool(const std::string&)>& wanted, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  std::unique_lock lock(mutex_);
  for (;;) {
    for (; taken_ < lines_.size(); ++taken_) {
      if (wanted(lines_[taken_])) return lines_[taken_++];
    }
    // Checked after the scan, so lines that arrived before the output ended can still be matched.
    if (ended_) return std::nullopt;
    // A line may arrive just as the time runs out; then taken_ is below lines_.size() and the loop
    // scans once more before giving up.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && taken_ == lines_.size()) return std::nullopt;
  }
}

std::optional<std::string> ShellRun::event(const std::string& prefix, double seconds) {
  auto line = take(
      [&](const std::string& l) {
        auto text = eventText(l);
        return text && text->rfind(prefix, 0) == 0;
      },
      seconds);
  if (!line) return std::nullopt;
  return eventText(*line);
}

std::optional<util::JsonDocument> ShellRun::selfTest(const std::string& hrefPrefix, double seconds,
                                                     const std::string& showing) {
  std::optional<util::JsonDocument> found;
  // take() hands back the raw line, so the predicate keeps the parsed object in found and spares a
  // second parse. The 9 skips "SELFTEST ".
  take(
      [&](const std::string& l) {
        if (l.rfind("SELFTEST ", 0) != 0) return false;
        auto object = util::JsonParseObject(std::string_view(l).substr(9));
        auto href = object ? util::JsonString(*object, "href") : std::nullopt;
        if (!href || href->rfind(hrefPrefix, 0) != 0) return false;
        auto text = util::JsonString(*object, "text");
        // With showing set, an object lacking "text" is passed over as well.
        if (!showing.empty() && (!text || text->find(showing) == std::string::npos)) return false;
        found = std::move(object);
        return true;
      },
      seconds);
  return found;
}

size_t ShellRun::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& line : lines_) {
    auto text = eventText(line);
    if (text && text->rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

bool ShellRun::launcherLoaded(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  // Counts from the start of the run, including lines event() has already taken, so it returns at
  // once if two have been printed.
  while (count("launcher ") < 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string ShellRun::transcript() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  // How the program ended, once it has been reaped, so that a run that stops early says why.
  if (process_ && ended_ && !g_subprocess_get_identifier(process_)) {
    // GLib allows these status calls only after the process has ended, which the missing
    // identifier shows.
    if (g_subprocess_get_if_signaled(process_)) {
      text += "(the program was ended by signal " + std::to_string(g_subprocess_get_term_sig(process_)) + ")\n";
    } else if (g_subprocess_get_if_exited(process_)) {
      text += "(the program exited with status " + std::to_string(g_subprocess_get_exit_status(process_)) + ")\n";
    }
  }
  return text;
}

void ShellRun::key(const std::string& keys) {
  // A bounded wait, so a window that never shows fails the test instead of stopping it.
  std::string window;
  // Up to 200 tries 50 ms apart, about 10 seconds plus the time xdotool takes.
  for (int i = 0; i < 200 && window.empty(); ++i) {
    window = desktop_.xdotool("search --onlyvisible --name '^Kavro$'");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The search may print several window ids, one to a line; the first is used.
  window = window.substr(0, window.find('\n'));
  desktop_.xdotool("windowactivate " + window);
  // Keys go to the focused window, so typing waits up to about 5 seconds for the activation to
  // take effect, then goes ahead regardless.
  for (int i = 0; i < 100; ++i) {
    std::string active = desktop_.xdotool("getactivewindow");
    // Nothing answered: the window manager does not say (XWayland's), so there is nothing to wait for.
    if (active.empty() || active.substr(0, active.find('\n')) == window) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  desktop_.xdotool("key --clearmodifiers " + keys);
}

// None stands for a program that did not start or is still running at the deadline, and it is left
// running. Death by signal gives -1, which keeps it apart from exit statuses 0 to 255.
std::optional<int> ShellRun::exited(double seconds) {
  if (!process_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  // The identifier goes away once the program has ended and been reaped.
  while (g_subprocess_get_identifier(process_)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
}

std::string ShellRun::defaultsText() const {
  // Read afresh at each call, so it shows what the program has saved so far; an unreadable file
  // gives an empty string.
  return platform::readFile(profile_ + "/config/Kavro/defaults.ini").value_or("");
}
