// Samples what a window shows on the X display, every few milliseconds, for the first-frames
// benchmark (shell_bench.py firstframes). It looks for a top-level window whose name is NAME,
// and once it is viewable reads three bands of its pixels (the top 160 rows, the centre row,
// the bottom 120 rows) and writes one line whenever what they show changes:
//   <ms on the monotonic clock> <viewable 0|1> <centre RRGGBB> <gold top> <gold bottom> <white %>
// "gold" counts pixels of the launcher's gold (its title at the top, its Play button at the
// bottom); "white %" is the share of near-white pixels in the centre row. Its first line is
// "START <ms on the monotonic clock>" (CLOCK_MONOTONIC, as Python's time.monotonic()). It ends
// after SECONDS.
// Usage: screen_sampler NAME SECONDS [INTERVAL_MS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Named so and shown (toolkits also name hidden helper windows after the program).
bool named(Display* display, Window window, const char* name) {
  char* found = nullptr;
  if (!XFetchName(display, window, &found) || !found) return false;
  bool same = std::strcmp(found, name) == 0;
  XFree(found);
  XWindowAttributes attributes{};
  return same && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The shown window of that name under root (window managers put clients inside frames), or none.
std::optional<Window> find(Display* display, Window under, const char* name, int depth = 0) {
  if (named(display, under, name)) return under;
  if (depth > 3) return std::nullopt;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> hit;
  for (unsigned i = 0; i < count && !hit; ++i) hit = find(display, children[i], name, depth + 1);
  if (children) XFree(children);
  return hit;
}

struct Rgb {
  int r, g, b;
};

Rgb pixel(XImage* image, int x, int y) {
  unsigned long value = XGetPixel(image, x, y);
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
          static_cast<int>(value & 0xff)};
}

// The launcher's gold (#f0c060 title, the Play button's #ffd77a-#e0a53c, also at 35% over the
// dark background), never its grey-white text nor its purple glow.
bool gold(Rgb c) { return c.r >= 0x50 && c.g >= 0x38 && c.r - c.b >= 0x28 && c.r >= c.g; }

bool white(Rgb c) { return c.r >= 0xf0 && c.g >= 0xf0 && c.b >= 0xf0; }

int countGold(Display* display, Window window, int y, int width, int height) {
  if (height <= 0) return 0;
  XImage* image = XGetImage(display, window, 0, y, width, height, AllPlanes, ZPixmap);
  if (!image) return -1;
  int found = 0;
  for (int row = 0; row < height; row += 2) {
    for (int x = 0; x < width; x += 2) found += gold(pixel(image, x, row));
  }
  XDestroyImage(image);
  return found;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // the window may go between two calls

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screen_sampler NAME SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  const char* name = argv[1];
  double seconds = std::atof(argv[2]);
  int interval = argc > 3 ? std::atoi(argv[3]) : 4;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screen_sampler: no display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  auto start = Clock::now();
  auto msOf = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
  };
  std::printf("START %.1f\n", msOf(start));
  std::fflush(stdout);
  std::string last;
  std::optional<Window> window;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    double ms = msOf(Clock::now());
    if (!window) window = find(display, DefaultRootWindow(display), name);
    std::string line = "0 - 0 0 0";
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(display, *window, &attributes) && attributes.map_state == IsViewable) {
      int width = attributes.width, height = attributes.height;
      XImage* row = XGetImage(display, *window, 0, height / 2, width, 1, AllPlanes, ZPixmap);
      if (row) {
        Rgb centre = pixel(row, width / 2, 0);
        int whites = 0;
        for (int x = 0; x < width; ++x) whites += white(pixel(row, x, 0));
        XDestroyImage(row);
        int top = countGold(display, *window, 0, width, std::min(160, height / 3));
        int bottom = countGold(display, *window, height - std::min(120, height / 3), width, std::min(120, height / 3));
        char text[96];
        std::snprintf(text, sizeof text, "1 %02x%02x%02x %d %d %d", centre.r, centre.g, centre.b, top, bottom,
                      width ? whites * 100 / width : 0);
        line = text;
      }
    }
    if (line != last) {
      std::printf("%.1f %s\n", ms, line.c_str());
      std::fflush(stdout);
      last = line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
  XCloseDisplay(display);
  return 0;
}
