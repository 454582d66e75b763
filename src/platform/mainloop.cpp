#include "platform/mainloop.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace platform {
namespace {

// Recorded during static initialisation, which runs on the process's main thread. The default
// context is made here too, before any thread can post to it.
const std::thread::id gMainThread = (g_main_context_default(), std::this_thread::get_id());

std::atomic<bool> gVirtual{false};
std::atomic<double> gVirtualNow{0};
std::atomic<double> gWallStep{0};  // the virtual wall clock's distance from virtual monotonic time

struct Timer {
  double deadline;
  double interval;  // 0 for a one-shot timer
  Task task;
};

// Main-thread state: timers ordered by deadline, ties in creation order.
struct Timers {
  std::map<TimerId, Timer> byId;
  std::set<std::pair<double, TimerId>> byDeadline;
  TimerId nextId = 1;
  guint armedSource = 0;
};
Timers& timers() {
  static Timers t;
  return t;
}

// Posted work: one queue, drained in order by one source that stays attached to the main
// context. A post only sets a flag and wakes the context: making and attaching a new source for
// every post took the posting thread about 15 microseconds, a real cost for a thread handing over
// a stream piece by piece.
struct Posted {
  Posted();
  std::mutex mutex;
  std::deque<Task> tasks;
  std::atomic<bool> scheduled = false;  // set under the mutex; read by the source without it
};
Posted& posted();

gboolean postedReady(GSource*, gint* timeout) {
  *timeout = -1;
  return posted().scheduled.load();
}
gboolean postedCheck(GSource*) { return posted().scheduled.load(); }

// Work runs inside GLib's dispatch: an exception must not unwind through it.
void runGuarded(const Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    g_critical("Work on the main loop failed: %s", error.what());
  } catch (...) {
    g_critical("Work on the main loop failed");
  }
}

gboolean dispatchPosted(GSource*, GSourceFunc, gpointer) {
  std::deque<Task> batch;
  {
    std::lock_guard lock(posted().mutex);
    batch.swap(posted().tasks);
    posted().scheduled = false;
  }
  for (auto& task : batch) runGuarded(task);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs gPostedFuncs = {postedReady, postedCheck, dispatchPosted, nullptr, nullptr, nullptr};

Posted::Posted() {
  GSource* source = g_source_new(&gPostedFuncs, sizeof(GSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // Work posted while posted work runs a nested loop (a modal dialog, a wait) still runs.
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

Posted& posted() {
  static Posted p;
  return p;
}

void rearm();

void insertTimer(TimerId id, Timer timer) {
  auto& t = timers();
  t.byDeadline.emplace(timer.deadline, id);
  t.byId.emplace(id, std::move(timer));
}

// Removes the earliest timer if it is due at `now`, re-inserting a repeating one, and runs it.
bool fireOneDue(double now) {
  auto& t = timers();
  if (t.byDeadline.empty() || t.byDeadline.begin()->first > now) return false;
  TimerId id = t.byDeadline.begin()->second;
  t.byDeadline.erase(t.byDeadline.begin());
  auto node = t.byId.extract(id);
  Timer timer = std::move(node.mapped());
  if (timer.interval > 0) {
    double next = timer.deadline + timer.interval;
    if (next <= now) next = now + timer.interval;  // after a long stall, no burst of catch-up runs
    insertTimer(id, Timer{next, timer.interval, timer.task});
  }
  runGuarded(timer.task);
  return true;
}

gboolean fireDue(gpointer) {
  timers().armedSource = 0;
  double now = monotonicNow();
  while (fireOneDue(now)) {
  }
  rearm();
  return G_SOURCE_REMOVE;
}

void rearm() {
  auto& t = timers();
  if (t.armedSource != 0) {
    g_source_remove(t.armedSource);
    t.armedSource = 0;
  }
  if (gVirtual.load() || t.byDeadline.empty()) return;
  double wait = t.byDeadline.begin()->first - monotonicNow();
  guint ms = wait <= 0 ? 0 : static_cast<guint>(wait * 1000.0 + 0.999);
  t.armedSource = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fireDue, nullptr, nullptr);
}

TimerId addTimer(double seconds, double interval, Task task) {
  auto& t = timers();
  TimerId id = t.nextId++;
  insertTimer(id, Timer{monotonicNow() + (seconds > 0 ? seconds : 0), interval, std::move(task)});
  rearm();
  return id;
}

}  // namespace

double clockNow() {
  if (gVirtual.load()) return gVirtualNow.load() + gWallStep.load();
  return static_cast<double>(g_get_real_time()) / 1e6 - kSince1970;
}

double monotonicNow() {
  if (gVirtual.load()) return gVirtualNow.load();
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

void MainLoop::post(Task task) {
  auto& p = posted();
  {
    std::lock_guard lock(p.mutex);
    p.tasks.push_back(std::move(task));
    if (p.scheduled.load()) return;
    p.scheduled = true;
  }
  g_main_context_wakeup(nullptr);
}

TimerId MainLoop::after(double seconds, Task task) { return addTimer(seconds, 0, std::move(task)); }

TimerId MainLoop::every(double seconds, Task task) {
  return addTimer(seconds, seconds > 0 ? seconds : 0.001, std::move(task));
}

void MainLoop::cancel(TimerId id) {
  auto& t = timers();
  auto it = t.byId.find(id);
  if (it == t.byId.end()) return;
  t.byDeadline.erase({it->second.deadline, id});
  t.byId.erase(it);
  rearm();
}

void MainLoop::sync(Task task) {
  if (onMainThread()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  post([&] {
    task();
    std::lock_guard lock(mutex);
    done = true;
    ran.notify_one();
  });
  std::unique_lock lock(mutex);
  ran.wait(lock, [&] { return done; });
}

bool MainLoop::onMainThread() { return std::this_thread::get_id() == gMainThread; }

namespace {
GMainLoop* gRunning = nullptr;
}

void MainLoop::run() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  gRunning = loop;
  g_main_loop_run(loop);
  gRunning = nullptr;
  g_main_loop_unref(loop);
}

void MainLoop::quit() {
  if (gRunning) g_main_loop_quit(gRunning);
}

bool MainLoop::runUntil(const std::function<bool()>& done, double limitSeconds) {
  // A short heartbeat so a blocking iteration wakes up to look at done() and the limit.
  guint heartbeat = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  gint64 limit = g_get_monotonic_time() + static_cast<gint64>(limitSeconds * 1e6);
  bool held = done();
  while (!held && g_get_monotonic_time() < limit) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(heartbeat);
  return held;
}

void MainLoop::drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

VirtualClock::VirtualClock(double start) {
  gVirtualNow.store(start);
  gWallStep.store(0);
  gVirtual.store(true);
  rearm();
}

VirtualClock::~VirtualClock() {
  gVirtual.store(false);
  gWallStep.store(0);
  timers().byDeadline.clear();
  timers().byId.clear();
  rearm();
}

void VirtualClock::advance(double seconds) {
  double target = gVirtualNow.load() + seconds;
  MainLoop::drain();
  auto& t = timers();
  while (!t.byDeadline.empty() && t.byDeadline.begin()->first <= target) {
    double due = t.byDeadline.begin()->first;
    if (due > gVirtualNow.load()) gVirtualNow.store(due);
    fireOneDue(due);
    MainLoop::drain();
  }
  gVirtualNow.store(target);
  MainLoop::drain();
}

double VirtualClock::now() const { return gVirtualNow.load(); }

void VirtualClock::stepWall(double seconds) { gWallStep.store(gWallStep.load() + seconds); }

}  // namespace platform
