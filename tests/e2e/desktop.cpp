#include "desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// A polite end, so the server removes its lock file and socket.
void stop(GSubprocess*& process) {
  if (!process) return;
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_clear_object(&process);
}

bool reachable(const std::string& display) {
  Display* x11 = XOpenDisplay(display.c_str());
  if (x11) XCloseDisplay(x11);
  return x11 != nullptr;
}

bool managed(const std::string& display) {
  Display* x11 = XOpenDisplay(display.c_str());
  if (!x11) return false;
  Atom check = XInternAtom(x11, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(x11, DefaultRootWindow(x11), check, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                     &data);
  if (data) XFree(data);
  XCloseDisplay(x11);
  return items > 0;
}

// Whether an X server already answers on display number n: a lock file, or a listener on its
// abstract socket (which a server in another mount namespace can hold without a lock file here).
bool taken(int n) {
  if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) return true;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
  close(fd);
  return answered;
}

// Starts Xvfb on display n; answers the process once the server has said it is up.
GSubprocess* startServer(int n) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);  // Xvfb writes its display number here once up
  std::string display = ":" + std::to_string(n);
  GSubprocess* server = g_subprocess_launcher_spawn(launcher, nullptr, "Xvfb", display.c_str(), "-displayfd", "3",
                                                    "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
  g_object_unref(launcher);
  std::string number;
  char c;
  while (server && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (server && number != std::to_string(n)) stop(server);
  return server;
}

// Starts openbox on the display; answers it once it manages the display, or none when it ended
// or did not get there within a few seconds (a busy machine can take that long).
GSubprocess* startManager(const std::string& display) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
  GSubprocess* manager = g_subprocess_launcher_spawn(launcher, nullptr, "openbox", "--sm-disable", nullptr);
  g_object_unref(launcher);
  for (int i = 0; manager && i < 250 && !managed(display); ++i) {
    if (!g_subprocess_get_identifier(manager)) break;  // it ended (it now and then fails at start)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (manager && !managed(display)) stop(manager);
  return manager;
}

}  // namespace

Desktop::Desktop(Session session) {
  if (session == Session::Wayland) {
    startWeston();
    return;
  }
  if (session == Session::WaylandInAWindow) {
    startWestonInAWindow();
    return;
  }
  // Display numbers from a per-process start, away from the low ones that desktops use. A display
  // that openbox will not take after a few tries is given up for the next one.
  int n = 20 + static_cast<int>(getpid() % 400);
  for (int round = 0; round < 3 && !manager_; ++round) {
    for (int last = n + 40; n < last && !server_; ++n) {
      if (!taken(n)) server_ = startServer(n);
      if (server_) display_ = ":" + std::to_string(n);
    }
    if (!server_) {
      error_ = "Xvfb did not start";
      return;
    }
    for (int i = 0; i < 250 && !reachable(display_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int attempt = 0; attempt < 5 && !manager_; ++attempt) manager_ = startManager(display_);
    if (!manager_) stop(server_);
  }
  if (!manager_) error_ = "openbox did not start on " + display_;
}

Desktop::~Desktop() {
  stop(manager_);
  stop(server_);
  std::error_code ignored;
  if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
}

// weston's headless compositor on a socket of its own; it starts XWayland on the display it names
// in its log ("xserver listening on display :N") once a client connects there.
void Desktop::startWeston() {
  char folder[] = "/tmp/kavro-weston-XXXXXX";
  if (!mkdtemp(folder)) {
    error_ = "no runtime folder for weston";
    return;
  }
  runtime_ = folder;
  std::string socket = "kavro-" + std::to_string(getpid());
  std::string log = runtime_ + "/weston.log";
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
  g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
  GError* failure = nullptr;
  server_ = g_subprocess_launcher_spawn(launcher, &failure, "weston", "--backend=headless-backend.so",
                                        ("--socket=" + socket).c_str(), ("--log=" + log).c_str(), "--xwayland",
                                        "--width=1280", "--height=1024", "--idle-time=0", nullptr);
  g_object_unref(launcher);
  if (!server_) {
    error_ = std::string("weston did not start: ") + failure->message;
    g_error_free(failure);
    return;
  }
  const std::string mark = "xserver listening on display ";
  for (int i = 0; i < 200 && display_.empty(); ++i) {
    gchar* text = nullptr;
    if (g_file_get_contents(log.c_str(), &text, nullptr, nullptr)) {
      std::string written = text;
      size_t at = written.find(mark);
      size_t from = at + mark.size();
      if (at != std::string::npos) display_ = written.substr(from, written.find('\n', at) - from);
    }
    g_free(text);
    if (display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (display_.empty()) {
    gchar* text = nullptr;
    g_file_get_contents(log.c_str(), &text, nullptr, nullptr);
    error_ = "weston did not start with XWayland: " + std::string(text ? text : "no log");
    g_free(text);
    stop(server_);
    return;
  }
  wayland_ = runtime_ + "/" + socket;
}

// Xvfb without a window manager, and weston's X11 backend in a window that fills its screen.
void Desktop::startWestonInAWindow() {
  for (int n = 20 + static_cast<int>(getpid() % 400), last = n + 40; n < last && !server_; ++n) {
    if (!taken(n)) server_ = startServer(n);
    if (server_) display_ = ":" + std::to_string(n);
  }
  if (!server_) {
    error_ = "Xvfb did not start";
    return;
  }
  for (int i = 0; i < 250 && !reachable(display_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  char folder[] = "/tmp/kavro-weston-XXXXXX";
  if (!mkdtemp(folder)) {
    error_ = "no runtime folder for weston";
    return;
  }
  runtime_ = folder;
  std::string socket = "kavro-" + std::to_string(getpid());
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "DISPLAY", display_.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
  GError* failure = nullptr;
  manager_ = g_subprocess_launcher_spawn(launcher, &failure, "weston", "--backend=x11-backend.so",
                                         ("--socket=" + socket).c_str(), ("--log=" + runtime_ + "/weston.log").c_str(),
                                         "--width=1280", "--height=1024", "--idle-time=0", nullptr);
  g_object_unref(launcher);
  if (!manager_) {
    error_ = std::string("weston did not start: ") + failure->message;
    g_error_free(failure);
    return;
  }
  std::string path = runtime_ + "/" + socket;
  for (int i = 0; i < 200 && access(path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (access(path.c_str(), F_OK) != 0) {
    error_ = "weston did not open its socket on " + display_;
    return;
  }
  wayland_ = path;
}

std::string Desktop::xdotool(const std::string& arguments) const {
  std::string command = "env DISPLAY=" + display_ + " xdotool " + arguments;
  gchar* out = nullptr;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
  std::string result = out ? out : "";
  g_free(out);
  return result;
}

unsigned Desktop::pixel(int x, int y) const {
  // A point off the screen answers 0 instead of ending the program through Xlib's error handler.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x11 = XOpenDisplay(display_.c_str());
  if (!x11) return 0;
  if (x < 0 || y < 0 || x >= DisplayWidth(x11, DefaultScreen(x11)) || y >= DisplayHeight(x11, DefaultScreen(x11))) {
    XCloseDisplay(x11);
    return 0;
  }
  XImage* image = XGetImage(x11, DefaultRootWindow(x11), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned value = image ? static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xffffff : 0;
  if (image) XDestroyImage(image);
  XCloseDisplay(x11);
  return value;
}

std::vector<unsigned> Desktop::area(int x, int y, int width, int height) const {
  std::vector<unsigned> colours;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x11 = XOpenDisplay(display_.c_str());
  if (!x11) return colours;
  int screenWidth = DisplayWidth(x11, DefaultScreen(x11)), screenHeight = DisplayHeight(x11, DefaultScreen(x11));
  bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= screenWidth && y + height <= screenHeight;
  XImage* image = inside ? XGetImage(x11, DefaultRootWindow(x11), x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), AllPlanes, ZPixmap)
                         : nullptr;
  if (image) {
    colours.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        colours.push_back(static_cast<unsigned>(XGetPixel(image, column, row)) & 0xffffff);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x11);
  return colours;
}
