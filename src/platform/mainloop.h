#pragma once
// The one way to reach the main loop (the GLib default main context, iterated on the process's
// main thread). Timers are kept here, on our own clock, so that tests can run them on virtual
// time with VirtualClock instead of waiting.
#include <cstdint>
#include <functional>

namespace platform {

using Task = std::function<void()>;
using TimerId = uint64_t;

class MainLoop {
 public:
  // Runs task on the main loop soon; callable from any thread.
  static void post(Task task);
  // One-shot and repeating timers, main thread only. A repeating timer is re-armed from the
  // time it was due, so it does not drift.
  static TimerId after(double seconds, Task task);
  static TimerId every(double seconds, Task task);
  static void cancel(TimerId id);
  // From another thread: runs task on the main loop and waits until it has run. On the main
  // thread it runs task at once.
  static void sync(Task task);
  static bool onMainThread();

  // Iterates the main context until quit() (programs) or until done() holds or the real-time
  // limit passes (tests). runUntil answers whether done() held.
  static void run();
  static void quit();
  static bool runUntil(const std::function<bool()>& done, double limitSeconds);
  // Runs everything already posted, without blocking.
  static void drain();
};

// While one exists, clockNow() and monotonicNow() answer virtual time and timers fire only in
// advance(). Create and use it on the main thread.
class VirtualClock {
 public:
  explicit VirtualClock(double start = 800000000.0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Moves time forward, firing each due timer at its own time, oldest deadline first, and
  // draining posted work between timers.
  void advance(double seconds);
  double now() const;
  // Steps the wall clock alone (clockNow), as a clock setting or a time sync does; monotonic
  // time and the timers on it go on unchanged.
  void stepWall(double seconds);
};

}  // namespace platform
