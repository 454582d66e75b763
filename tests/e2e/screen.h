#pragma once
// Looking at the real window from outside: where it is, the colours on the screen, and waiting
// for something to show.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "desktop.h"

namespace e2e {

// The main window's client area on the screen.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Frame windowFrame(const Desktop& desktop, const std::string& name);
inline Frame frameOf(const Desktop& desktop) { return windowFrame(desktop, "Kavro"); }

// Whether two 0xRRGGBB colours differ by at most 3 in every channel.
inline bool near(unsigned pixel, unsigned expected) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((pixel >> shift) & 0xff), b = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - b) > 3) return false;
  }
  return true;
}

// The client area of the shown window whose name is exactly name.
inline Frame windowFrame(const Desktop& desktop, const std::string& name) {
  Frame frame;
  std::string text = desktop.xdotool("search --onlyvisible --name '^" + name + "$' getwindowgeometry");
  if (text.find("Position: ") == std::string::npos || text.find("Geometry: ") == std::string::npos) return frame;
  std::sscanf(text.c_str() + text.find("Position: ") + 10, "%d,%d", &frame.x, &frame.y);
  std::sscanf(text.c_str() + text.find("Geometry: ") + 10, "%dx%d", &frame.width, &frame.height);
  return frame;
}

// How many pixels of the frame on the screen pass the test.
inline size_t pixelsWhere(const Desktop& desktop, const Frame& frame, const std::function<bool(unsigned)>& test) {
  size_t count = 0;
  for (unsigned colour : desktop.area(frame.x, frame.y, frame.width, frame.height)) count += test(colour) ? 1 : 0;
  return count;
}

inline bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace e2e
