#!/usr/bin/env python3
"""The desktop shell against a bare WebKitGTK window, on the X display in $DISPLAY.

  shell_bench.py startup BUILD [--rounds N] [--settle S]
      Start-up time and resident memory: the shell and bare_window start in turn, each with a
      fresh profile, against one kavro-world serving the demo world.
  shell_bench.py steps BUILD [--rounds N]
      Where start-up goes: the median time from the spawn to each of the shell's event lines
      (and to each of the bare window's lines), one program at a time, fresh profiles.
  shell_bench.py fetch BUILD [--rounds N] [--megabytes M]
      One page reads a big data file from the shell's local copy, a big page through the shell's
      pass-through, and the same bytes from nginx; the same page in bare_window reads them from
      kavro-world and nginx directly.
  shell_bench.py memory BUILD [--megabytes M]
      The UI process's resident memory, sampled every 0.25 s, while one page reads a big data
      file and then the same bytes as a page (with a rest before, between and after), in the
      shell and in bare_window answering both on its own scheme: the peak growth during each
      read and the memory 5 s after it.
  shell_bench.py frames BUILD [--rounds N] [--seconds S] [--megabytes M] [--sync-rate B] [--moments 0,4]
      Frames while the world streams in: one page draws a full-window canvas on every frame and
      walks the demo world east, asking "/api/vox" for each chunk it has not loaded, and records
      every frame interval (requestAnimationFrame) for S seconds. Both programs show the launcher
      first and go to the page when Enter (Play) is pressed, at each moment (seconds after the
      launcher is ready with Play enabled). In the shell it runs on a fresh profile while the data
      sync saves a world with M MiB of extra packs (each data file sent at about B bytes a second,
      so that the sync lasts the whole walk); bare_window --launcher-play shows the same launcher
      and then the same page over HTTP from kavro-world, on the engine's defaults and again at the
      display's own rate as the shell renders. Prints, for each moment, the time from the key
      press to the end of the page's first frame ("play"), the 50th and 99th percentile interval,
      the longest, the frames over 50 ms and the first frame interval, and which of the shell's
      event lines fell within 50 ms before a long frame's end; FRAMES_EVENTS=1 also lists the
      shell's event lines around the press. --shader-cache warm (also for firstframes): every fresh
      profile gets a copy of one graphics shader cache the earlier runs filled (after one
      unmeasured run of each program), as on a machine that has drawn before; cold (the default)
      starts it empty, as at the first start ever.
  shell_bench.py firstframes BUILD [--rounds N] [--seconds S]
      The first frames after the program starts: bench/shell/screen_sampler reads the window's
      pixels every ~3 ms from before the spawn, for S seconds, in the shell and in bare_window
      --launcher (the same launcher HTML), taking turns: when the window first shows anything,
      when it first shows Kavro's look (the launcher's gold title over its dark background), when
      the launcher's content (its Play button) appears, and any white frame.
  shell_bench.py assets BUILD [--rounds N]
      A page full of assets: a world whose release names 2,000 data files of 8-256 KiB (random
      bytes, about 120 MB, the same on every run) and a page that fetches them all, 16 requests in
      flight, each body read whole and its status and length checked; once by relative URL and
      once from nginx, in a rotating order, one warm-up pass and N measured rounds. It runs in the
      shell (the handler's local copy) and in bare_window --scheme (the engine's own scheme over
      mapped files): the time to the last byte and the 50th/99th percentile time per request.

Run it under `xvfb-run -a` (compare-shell.sh does). Prints a table; --json adds one JSON line.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
APP = "kavro-app://www.kavro.example"


def load():
    return os.getloadavg()[0]


class Process:
    """A child with its standard output (and error) read into timed lines by a thread."""

    def __init__(self, argv, env):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.lines = []  # (seconds since start, text)
        self.cond = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            now = time.monotonic() - self.started
            with self.cond:
                self.lines.append((now, raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, test, seconds):
        """The first (time, value) for which test(lines so far) answers a value, or None."""
        deadline = time.monotonic() + seconds
        with self.cond:
            while True:
                found = test(self.lines)
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    return None
                self.cond.wait(left)

    def transcript(self):
        with self.cond:
            return "\n".join(text for _, text in self.lines)

    def tree(self):
        """The process and every descendant, as pids."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.proc.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def stop(self):
        pids = self.tree()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # The engine's helpers leave when the UI process has gone; make sure before the next round.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in pids[1:]):
            time.sleep(0.05)
        for pid in pids[1:]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.reader.join(timeout=5)


def resident(pids):
    """Per process: name, VmRSS, VmHWM and Pss in KiB."""
    rows = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            pss = 0
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
        except (OSError, ValueError):
            continue
        kib = lambda key: int(status.get(key, "0 kB").split()[0])
        rows.append({"pid": pid, "name": status["Name"].strip(), "rss": kib("VmRSS"), "hwm": kib("VmHWM"),
                     "pss": pss})
    return rows


def cpu_seconds(pids):
    """Per process name: CPU seconds (user + system) so far, and of its busiest thread."""
    tick = os.sysconf("SC_CLK_TCK")
    found = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            threads = []
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/stat") as f:
                    stat = f.read()
                fields = stat[stat.rindex(")") + 2:].split()
                threads.append((int(fields[11]) + int(fields[12])) / tick)
        except OSError:
            continue
        found[name] = (round(sum(threads), 1), round(max(threads), 1))
    return found


def profile_env(profile, server=None, extra=None):
    """A fresh profile: its own XDG folders and, for the shell, its defaults."""
    for sub in ("config/Kavro", "data", "cache", "runtime"):
        os.makedirs(os.path.join(profile, sub), exist_ok=True)
    os.chmod(os.path.join(profile, "runtime"), 0o700)
    if server:
        with open(os.path.join(profile, "config/Kavro/defaults.ini"), "w") as f:
            f.write(f"[Kavro]\nKavroServer={server}\n")
    env = dict(os.environ)
    env.update({
        "GDK_BACKEND": "x11",
        "XDG_CONFIG_HOME": f"{profile}/config",
        "XDG_DATA_HOME": f"{profile}/data",
        "XDG_CACHE_HOME": f"{profile}/cache",
        "XDG_STATE_HOME": f"{profile}/state",
        "XDG_RUNTIME_DIR": f"{profile}/runtime",
        "NO_AT_BRIDGE": "1",
        # No session bus: every run is its own instance, as in the end-to-end tests.
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={profile}/no-bus",
    })
    env.pop("G_MESSAGES_DEBUG", None)
    env.update(extra or {})
    return env


# The graphics driver's shader cache (Mesa keeps it under XDG_CACHE_HOME, which the engine's page
# sandbox lets through). A fresh profile starts it empty, as at the very first start of anything
# that draws on that machine; "--shader-cache warm" gives every fresh profile a copy of one shared
# cache that the earlier runs of both programs have filled, as on a machine that has drawn before.
SHADERS = "mesa_shader_cache"


def shaders_in(args, scratch, profile):
    if getattr(args, "shader_cache", "cold") != "warm":
        return
    shared = os.path.join(scratch, SHADERS)
    if os.path.isdir(shared):
        shutil.copytree(shared, os.path.join(profile, "cache", SHADERS), dirs_exist_ok=True)


def shaders_out(args, scratch, profile):
    mine = os.path.join(profile, "cache", SHADERS)
    if getattr(args, "shader_cache", "cold") == "warm" and os.path.isdir(mine):
        shutil.copytree(mine, os.path.join(scratch, SHADERS), dirs_exist_ok=True)


EVENT = re.compile(r"Kavro-DEBUG: [0-9:.]+: (.*)$")


def events(lines, prefix):
    """(time, text) of the shell's event lines that start with prefix."""
    found = []
    for at, line in lines:
        match = EVENT.search(line)
        if match and match.group(1).startswith(prefix):
            found.append((at, match.group(1)))
    return found


def launcher_page_ready(lines):
    """When the shell took the launcher page's "launcher-ready" message.

    The shell answers the message with a "launcher" event line; the start-up check writes one
    too, always "launcher ready: ...". The page's line is the one saying "Checking" when the page
    was first, else the second line."""
    said = events(lines, "launcher ")
    if not said:
        return None
    if not said[0][1].startswith("launcher ready:"):
        return said[0][0]
    return said[1][0] if len(said) > 1 else None


def bare_page_ready(lines):
    for at, line in lines:
        if line.startswith("MESSAGE "):
            try:
                if json.loads(line[8:]).get("op") == "launcher-ready":
                    return at
            except (ValueError, AttributeError):
                pass
    return None


class Services:
    """kavro-world serving a world folder, nginx on the same folder, and openbox on the display."""

    def __init__(self, build, world_dir, nginx_port=None, world_args=()):
        self.procs = []
        self.world = subprocess.Popen([f"{build}/tools/world/kavro-world", "serve", world_dir, *world_args],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(self.world)
        self.url = self.world.stdout.readline().decode().strip()
        if not self.url.startswith("http://"):
            raise SystemExit(f"kavro-world did not start: {self.url!r}")
        self.nginx_url = None
        if nginx_port:
            self._nginx(world_dir, nginx_port)
        self._openbox()

    def _nginx(self, root, port):
        prefix = tempfile.mkdtemp(prefix="kavro-nginx-")
        self.nginx_prefix = prefix
        conf = f"""
worker_processes 1;
user root;
daemon off;
error_log {prefix}/error.log;
pid {prefix}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path {prefix}; proxy_temp_path {prefix}; fastcgi_temp_path {prefix};
  uwsgi_temp_path {prefix}; scgi_temp_path {prefix};
  server {{
    listen 127.0.0.1:{port};
    root {root};
    add_header Access-Control-Allow-Origin * always;
  }}
}}
"""
        with open(f"{prefix}/nginx.conf", "w") as f:
            f.write(conf)
        nginx = subprocess.Popen(["nginx", "-p", prefix, "-c", f"{prefix}/nginx.conf"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(nginx)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        self.nginx_url = f"http://127.0.0.1:{port}"

    def _openbox(self):
        # Focus and key presses need a window manager, as in the end-to-end tests.
        for _ in range(5):
            box = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
            for _ in range(50):
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
                if "window id" in out.stdout:
                    self.procs.append(box)
                    return
                time.sleep(0.05)
            box.terminate()
            box.wait()
        raise SystemExit("openbox did not take the display")

    def close(self):
        if getattr(self, "nginx_prefix", None):
            shutil.rmtree(self.nginx_prefix, ignore_errors=True)
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def median(values):
    return statistics.median(values) if values else float("nan")


# Start-up and memory

def start_once(kind, args, services, scratch, round_no):
    profile = os.path.join(scratch, f"{kind}-{round_no}")
    if kind == "shell":
        env = profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro"})
        proc = Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
        ready = lambda lines: launcher_page_ready(lines)
    else:
        env = profile_env(profile)
        proc = Process([f"{args.build}/bench/shell/bare_window", "--launcher", services.url + "/launcher"], env)
        ready = lambda lines: bare_page_ready(lines)
    try:
        at = proc.wait_for(ready, 30)
        if at is None:
            raise SystemExit(f"{kind}: the launcher page did not report ready\n{proc.transcript()}")
        checked = None
        if kind == "shell":
            line = proc.wait_for(lambda lines: (events(lines, "launcher ready:") or [None])[0], 30)
            checked = line[0] if line else None
        time.sleep(max(0.0, args.settle - (time.monotonic() - proc.started - at)))
        rows = resident(proc.tree())
        return {"ready": at, "checked": checked, "rows": rows}
    finally:
        proc.stop()
        shutil.rmtree(profile, ignore_errors=True)


def startup(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-shell-")
    world_dir = os.path.join(scratch, "world")
    subprocess.run([f"{args.build}/tools/world/kavro-world", "make", f"{ROOT}/tools/world/demo", world_dir],
                   check=True, stdout=subprocess.DEVNULL)
    services = Services(args.build, world_dir)
    runs = {"shell": [], "bare": []}
    loads = []
    try:
        for kind in ("shell", "bare"):  # warm-up: libraries and files into the page cache
            start_once(kind, args, services, scratch, "warm")
        for i in range(args.rounds):
            order = ("shell", "bare") if i % 2 == 0 else ("bare", "shell")
            loads.append(load())
            for kind in order:
                runs[kind].append(start_once(kind, args, services, scratch, i))
    finally:
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)

    def figures(kind):
        got = runs[kind]
        ui = [r["rows"][0] for r in got]
        total = lambda key: [sum(row[key] for row in r["rows"]) for r in got]
        return {
            "ready_ms": median([r["ready"] * 1000 for r in got]),
            "ready_all_ms": [round(r["ready"] * 1000) for r in got],
            "checked_ms": median([r["checked"] * 1000 for r in got if r["checked"] is not None]),
            "ui_rss_mib": median([u["rss"] / 1024 for u in ui]),
            "ui_hwm_mib": median([u["hwm"] / 1024 for u in ui]),
            "total_rss_mib": median([v / 1024 for v in total("rss")]),
            "total_hwm_mib": median([v / 1024 for v in total("hwm")]),
            "total_pss_mib": median([v / 1024 for v in total("pss")]),
            "processes": sorted({row["name"] for r in got for row in r["rows"]}),
        }

    shell, bare = figures("shell"), figures("bare")
    print(f"rounds {args.rounds}, settle {args.settle} s, load average at the rounds' starts: "
          f"{min(loads):.2f}-{max(loads):.2f} (median {median(loads):.2f})")
    print(f"shell processes: {', '.join(shell['processes'])}; bare: {', '.join(bare['processes'])}")
    print(f"{'what':34} {'shell':>10} {'bare':>10} {'ratio':>7}")
    for key, label in (("ready_ms", "launcher page ready, ms"), ("ui_rss_mib", "UI process RSS, MiB"),
                       ("ui_hwm_mib", "UI process peak RSS, MiB"), ("total_rss_mib", "all processes RSS, MiB"),
                       ("total_hwm_mib", "all processes peak RSS, MiB"),
                       ("total_pss_mib", "all processes PSS, MiB")):
        print(f"{label:34} {shell[key]:10.1f} {bare[key]:10.1f} {shell[key] / bare[key]:6.2f}x")
    print(f"shell, start-up check done (Play enabled): {shell['checked_ms']:.0f} ms")
    print(f"each round, ms: shell {shell['ready_all_ms']}; bare {bare['ready_all_ms']}")
    if args.json:
        print(json.dumps({"shell": shell, "bare": bare, "loads": loads}))


# Where start-up goes

def steps(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-steps-")
    world_dir = os.path.join(scratch, "world")
    subprocess.run([f"{args.build}/tools/world/kavro-world", "make", f"{ROOT}/tools/world/demo", world_dir],
                   check=True, stdout=subprocess.DEVNULL)
    services = Services(args.build, world_dir)
    seen = {"shell": {}, "bare": {}}
    loads = []
    try:
        for i in range(-1, args.rounds):  # round -1 warms the page cache and is not counted
            loads.append(load())
            for kind in ("shell", "bare") if i % 2 == 0 else ("bare", "shell"):
                profile = os.path.join(scratch, f"{kind}-{i}")
                if kind == "shell":
                    env = profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro"})
                    proc = Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
                    done = lambda lines: (launcher_page_ready(lines) if events(lines, "launcher ready:") else None)
                else:
                    env = profile_env(profile)
                    proc = Process([f"{args.build}/bench/shell/bare_window", "--launcher", services.url + "/launcher"],
                                   env)
                    done = bare_page_ready
                try:
                    if proc.wait_for(done, 30) is None:
                        raise SystemExit(f"{kind}: no end of start-up\n{proc.transcript()}")
                    time.sleep(0.3)
                    with proc.cond:
                        lines = list(proc.lines)
                finally:
                    proc.stop()
                    shutil.rmtree(profile, ignore_errors=True)
                if i < 0:
                    continue
                firsts = {}
                for at, line in lines:
                    match = EVENT.search(line)
                    text = match.group(1) if match else line
                    firsts.setdefault(text[:48], at)
                for text, at in firsts.items():
                    seen[kind].setdefault(text, []).append(at * 1000)
    finally:
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"rounds {args.rounds}, load average {min(loads):.2f}-{max(loads):.2f}")
    for kind in ("shell", "bare"):
        print(f"== {kind}: median ms from the spawn to the first line of each kind (rounds that had it)")
        rows = sorted(((median(v), len(v), t) for t, v in seen[kind].items()), key=lambda r: r[0])
        for ms, n, text in rows:
            print(f"{ms:8.0f} {n:3d}  {text}")


# Big bodies

BENCH_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Bench</title></head><body>reading
<script>
const SOURCES = __SOURCES__;
const ROUNDS = __ROUNDS__;
const SIZE = __SIZE__;
async function readAll(url) {
  const start = performance.now();
  const response = await fetch(url, {cache: "no-store"});
  const reader = response.body.getReader();
  let bytes = 0;
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    bytes += value.byteLength;
  }
  return {status: response.status, bytes, ms: performance.now() - start};
}
(async () => {
  const ms = {}, bad = [];
  const names = Object.keys(SOURCES);
  for (const name of names) ms[name] = [];
  for (let round = -1; round < ROUNDS; ++round) {  // round -1 warms up and is not counted
    const turn = round < 0 ? 0 : round % names.length;
    for (const name of names.slice(turn).concat(names.slice(0, turn))) {
      const got = await readAll(SOURCES[name]);
      if (got.status !== 200 || got.bytes !== SIZE) bad.push([name, got.status, got.bytes]);
      if (round >= 0) ms[name].push(Math.round(got.ms));
    }
  }
  return {ms, bad};
})().catch((e) => ({error: String(e)})).then((result) => {
  location.href = "/done?" + encodeURIComponent(JSON.stringify(result));
});
</script></body></html>
"""


def make_bench_world(build, scratch, fill, extra_packs=0):
    """A world of the demo's data without its pages: fill(source folder) adds the bench's files;
    extra_packs megabytes of packs more make its data sync last."""
    src = os.path.join(scratch, "source")
    shutil.copytree(f"{ROOT}/tools/world/demo", src)
    shutil.rmtree(os.path.join(src, "pages"))
    os.makedirs(os.path.join(src, "pages"))
    fill(src)
    with open(os.path.join(src, "pages/done.html"), "w") as f:
        f.write("<!doctype html><title>Done</title><body>done</body>")
    with open(os.path.join(src, "world.json")) as f:
        config = json.load(f)
    config["sealed"] = []
    with open(os.path.join(src, "world.json"), "w") as f:
        json.dump(config, f)
    out = os.path.join(scratch, "world")
    extra = ["--extra-packs", str(extra_packs)] if extra_packs else []
    subprocess.run([f"{build}/tools/world/kavro-world", "make", src, out] + extra, check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(src)
    os.chmod(scratch, 0o755)
    return out


def make_fetch_world(build, scratch, megabytes, sources, rounds, template=None):
    size = megabytes * 1024 * 1024

    def fill(src):
        os.makedirs(os.path.join(src, "pages/pass"))
        os.makedirs(os.path.join(src, "data/packs/bench"))
        big = os.path.join(src, "data/packs/bench/big.bin")
        with open(big, "wb") as out, open("/dev/urandom", "rb") as rand:
            for _ in range(megabytes):
                out.write(rand.read(1024 * 1024))
        shutil.copyfile(big, os.path.join(src, "pages/pass/big.bin"))
        page = ((template or BENCH_PAGE).replace("__SOURCES__", json.dumps(sources))
                .replace("__ROUNDS__", str(rounds)).replace("__SIZE__", str(size)))
        with open(os.path.join(src, "pages/index.html"), "w") as f:
            f.write(page)
    return make_bench_world(build, scratch, fill), size


def done_result(href):
    query = href[href.index("?") + 1:]
    return json.loads(urllib.parse.unquote(query))


def shell_page_done(lines):
    """The result the shell's bench page left in its last address, once it has one."""
    for _, line in lines:
        if line.startswith("SELFTEST "):
            href = json.loads(line[9:]).get("href", "")
            if href.startswith(APP + "/done?"):
                return done_result(href)
    return None


def activate_window(name):
    """Makes the shown window of that exact name active, as a player's click would."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{name}$"],
                            capture_output=True, text=True, timeout=20).stdout.split()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=20)


def shell_playing(args, services, profile, save_seconds):
    """The shell started on a fresh profile, its data saved and Play pressed: its bench page runs."""
    env = profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro", "KAVRO_SELFTEST": "1",
                                              "KAVRO_SELFTEST_STAY": "1"})
    proc = Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
    try:
        if proc.wait_for(lambda lines: launcher_page_ready(lines), 30) is None or \
           proc.wait_for(lambda lines: (events(lines, "launcher ready:") or [None])[0], 30) is None:
            raise SystemExit("shell: the launcher did not get ready\n" + proc.transcript()[-3000:])
        saved = proc.wait_for(lambda lines: (events(lines, "note data: Kavro's world is saved") or [None])[0],
                              save_seconds)
        if saved is None:
            raise SystemExit("shell: the data was not saved\n" + proc.transcript()[-3000:])
        activate_window("Kavro")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, timeout=20)
    except BaseException:
        proc.stop()
        raise
    return proc


def fetch_in_shell(args, services, scratch, save_seconds=300):
    profile = os.path.join(scratch, "shell-profile")
    proc = shell_playing(args, services, profile, save_seconds)
    try:
        before = cpu_seconds(proc.tree())
        result = proc.wait_for(shell_page_done, 1200)
        if result is None:
            raise SystemExit("shell: the page did not finish\n" + proc.transcript())
        after = cpu_seconds(proc.tree())
        result["cpu"] = {name: (round(after[name][0] - before.get(name, (0, 0))[0], 1), after[name][1])
                         for name in after}
        return result
    finally:
        proc.stop()
        shutil.rmtree(profile, ignore_errors=True)


def bare_page_done(lines):
    """The result the bare window's bench page left in its last address, once it has one."""
    for _, line in lines:
        if line.startswith("LOADED ") and "/done?" in line:
            return done_result(line[7:])
    return None


def fetch_in_bare(args, services, scratch, how, extra_env=None, activate=False):
    profile = os.path.join(scratch, "bare-profile")
    proc = Process([f"{args.build}/bench/shell/bare_window"] + how, profile_env(profile, extra=extra_env))
    try:
        if activate:
            activate_window("Bare")
        result = proc.wait_for(bare_page_done, 1200)
        if result is None:
            raise SystemExit("bare: the page did not finish\n" + proc.transcript())
        result["cpu"] = cpu_seconds(proc.tree())
        return result
    finally:
        proc.stop()
        shutil.rmtree(profile, ignore_errors=True)


def spare_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refuse_failed(programs):
    """Ends the run when a program's page reported an error or a bad request."""
    for name, result in programs:
        if "error" in result or result.get("bad"):
            raise SystemExit(f"{name}: {json.dumps(result)}")


def print_cpu(programs):
    for program, result in programs:
        print(f"CPU s (all of the page; busiest thread), {program}: " +
              ", ".join(f"{name} {spent} ({busiest})" for name, (spent, busiest) in sorted(result["cpu"].items())))


def fetch(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-fetch-")
    os.chmod(scratch, 0o755)
    nginx_port = spare_port()
    nginx = f"http://127.0.0.1:{nginx_port}"
    # The same page runs in both programs; relative URLs reach the shell's handler in the shell
    # and kavro-world itself in the bare window. nginx serves the world folder.
    sources = {"data file": "/packs/bench/big.bin", "page": "/pass/big.bin",
               "nginx data file": nginx + "/data/packs/bench/big.bin", "nginx page": nginx + "/pages/pass/big.bin"}
    services = None
    try:
        world_dir, size = make_fetch_world(args.build, scratch, args.megabytes, sources, args.rounds)
        services = Services(args.build, world_dir, nginx_port)
        loads = [load()]
        shell = fetch_in_shell(args, services, scratch)
        loads.append(load())
        bare = fetch_in_bare(args, services, scratch, ["--url", services.url + "/"])
        loads.append(load())
        scheme = fetch_in_bare(args, services, scratch, ["--scheme", world_dir])
        loads.append(load())
    finally:
        if services:
            services.close()
        shutil.rmtree(scratch, ignore_errors=True)

    programs = (("shell", shell), ("bare", bare), ("scheme", scheme))
    refuse_failed(programs)
    mb = size / 1e6
    print(f"{args.megabytes} MiB ({size} bytes), {args.rounds} rounds after one warm-up, order rotated each round; "
          f"load average {', '.join(f'{x:.2f}' for x in loads)} (before shell, bare, scheme; after)")
    print("shell: the shell's page at kavro-app:; bare: the same page in bare_window from kavro-world (http);\n"
          "scheme: the same page in bare_window on its own scheme, files answered from memory (mapped)")
    print(f"{'program':7} {'what':16} {'median ms':>10} {'MB/s':>7}  each round, ms")
    for program, result in programs:
        for name, times in result["ms"].items():
            m = median(times)
            print(f"{program:7} {name:16} {m:10.0f} {mb / (m / 1000):7.0f}  {times}")
    print_cpu(programs)
    s = {name: median(times) for name, times in shell["ms"].items()}
    b = {name: median(times) for name, times in bare["ms"].items()}
    print(f"local data file, shell handler vs nginx in the shell: {s['nginx data file'] / s['data file']:.2f}x "
          f"(goal: at least 1x)")
    c = {name: median(times) for name, times in scheme["ms"].items()}
    print(f"the engine's own scheme path (bare_window, mapped file) vs nginx in it: "
          f"{c['nginx data file'] / c['data file']:.2f}x; the shell's handler vs that path: data file "
          f"{c['data file'] / s['data file']:.2f}x, page {c['page'] / s['page']:.2f}x")
    print(f"pass-through page, shell handler vs nginx in the shell: {s['nginx page'] / s['page']:.2f}x; "
          f"vs kavro-world direct in the bare window: {b['page'] / s['page']:.2f}x (goal: at least 0.8x)")
    if args.json:
        print(json.dumps({"shell": shell, "bare": bare, "scheme": scheme, "loads": loads}))


MEMORY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Bench</title></head><body>reading
<script>
const SOURCES = __SOURCES__;
const REST = __ROUNDS__;
const SIZE = __SIZE__;
const rest = () => new Promise((done) => setTimeout(done, REST));
async function readAll(url) {
  const start = Date.now();
  const response = await fetch(url, {cache: "no-store"});
  const reader = response.body.getReader();
  let bytes = 0;
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    bytes += value.byteLength;
  }
  return {status: response.status, bytes, start, end: Date.now()};
}
(async () => {
  const reads = {}, bad = [];
  await rest();
  for (const name of Object.keys(SOURCES)) {
    reads[name] = await readAll(SOURCES[name]);
    if (reads[name].status !== 200 || reads[name].bytes !== SIZE) bad.push([name, reads[name]]);
    await rest();
  }
  return {reads, bad};
})().catch((e) => ({error: String(e)})).then((result) => {
  location.href = "/done?" + encodeURIComponent(JSON.stringify(result));
});
</script></body></html>
"""


class Sampler:
    """The resident and anonymous memory of one process, every 0.25 s, with wall-clock times."""

    def __init__(self, pid):
        self.pid, self.samples, self.running = pid, [], True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
                kib = lambda key: int(status.get(key, "0 kB").split()[0])
                self.samples.append((time.time() * 1000, kib("VmRSS"), kib("RssAnon")))
            except OSError:
                pass
            time.sleep(0.25)

    def stop(self):
        self.running = False
        self.thread.join()

    def figures(self, start, end, after_ms=5000):
        """MiB: before the read, the peak during it, and after_ms after its end (RSS and anonymous)."""
        before = [s for s in self.samples if s[0] <= start][-1]
        during = [s for s in self.samples if start <= s[0] <= end + 250]
        later = [s for s in self.samples if s[0] >= end + after_ms][0]
        mib = lambda kib: round(kib / 1024, 1)
        return {"before": mib(before[1]), "peak": mib(max(s[1] for s in during)), "after": mib(later[1]),
                "before_anon": mib(before[2]), "peak_anon": mib(max(s[2] for s in during)),
                "after_anon": mib(later[2])}


def memory_in(proc, done, what):
    sampler = Sampler(proc.proc.pid)
    try:
        result = proc.wait_for(done, 1200)
    finally:
        sampler.stop()
    if result is None or "error" in result or result.get("bad"):
        raise SystemExit(f"{what}: the page did not read its bodies: {result}\n" + proc.transcript()[-3000:])
    return {name: dict(sampler.figures(read["start"], read["end"]), ms=read["end"] - read["start"])
            for name, read in result["reads"].items()}


def memory_in_shell(args, services, scratch):
    profile = os.path.join(scratch, "shell-profile")
    proc = shell_playing(args, services, profile, 300)
    try:
        print("shell: data saved, Play pressed", file=sys.stderr, flush=True)
        return memory_in(proc, shell_page_done, "shell")
    finally:
        proc.stop()
        shutil.rmtree(profile, ignore_errors=True)


def memory_in_bare(args, world_dir, scratch):
    profile = os.path.join(scratch, "bare-profile")
    proc = Process([f"{args.build}/bench/shell/bare_window", "--scheme", world_dir], profile_env(profile))
    try:
        return memory_in(proc, bare_page_done, "bare")
    finally:
        proc.stop()
        shutil.rmtree(profile, ignore_errors=True)


def memory(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-memory-")
    os.chmod(scratch, 0o755)
    sources = {"data file": "/packs/bench/big.bin", "page": "/pass/big.bin"}
    services = None
    try:
        # The rest before, between and after the reads: the "after" figure needs 5 s of it.
        world_dir, size = make_fetch_world(args.build, scratch, args.megabytes, sources, 7000, MEMORY_PAGE)
        services = Services(args.build, world_dir)
        loads = [load()]
        shell = memory_in_shell(args, services, scratch)
        loads.append(load())
        bare = memory_in_bare(args, world_dir, scratch)
        loads.append(load())
    finally:
        if services:
            services.close()
        shutil.rmtree(scratch, ignore_errors=True)
    mb = size / 1e6
    print(f"{args.megabytes} MiB ({size} bytes) read once each; load average "
          f"{', '.join(f'{x:.2f}' for x in loads)} (before shell, bare; after)")
    print("UI process, MiB: resident before the read, peak growth during it, resident 5 s after its end "
          "(anonymous memory in brackets); bare: bare_window answering on its own scheme (mapped file)")
    print(f"{'program':7} {'what':10} {'before':>14} {'growth':>14} {'after-before':>14} {'MB/s':>6}")
    for program, result in (("shell", shell), ("bare", bare)):
        for name, f in result.items():
            print(f"{program:7} {name:10} {f['before']:7.0f} [{f['before_anon']:4.0f}] "
                  f"{f['peak'] - f['before']:7.0f} [{f['peak_anon'] - f['before_anon']:4.0f}] "
                  f"{f['after'] - f['before']:7.0f} [{f['after_anon'] - f['before_anon']:4.0f}] "
                  f"{mb / (f['ms'] / 1000):6.0f}")
    for name in sources:
        s, b = shell[name], bare[name]
        # Anonymous memory: the bare window's resident figure also counts the pages of its mapped file.
        extra = (s["peak_anon"] - s["before_anon"]) - (b["peak_anon"] - b["before_anon"])
        print(f"{name}: anonymous growth over the bare window's {extra:+.0f} MiB (goal: at most +16 MB); "
              f"after - before {s['after'] - s['before']:+.0f} MiB (goal: within 32 MB)")
    if args.json:
        print(json.dumps({"shell": shell, "bare": bare, "loads": loads}))


# A page full of assets

ASSET_COUNT = 2000
ASSET_SEED = 20240611
ASSET_IN_FLIGHT = 16

ASSETS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Bench</title></head><body>reading
<script>
const FILES = __FILES__;
const SOURCES = __SOURCES__;
const ROUNDS = __ROUNDS__;
const IN_FLIGHT = __IN_FLIGHT__;
async function one(url) {
  const start = performance.now();
  try {
    const response = await fetch(url, {cache: "no-store"});
    const body = await response.arrayBuffer();
    return {status: response.status, bytes: body.byteLength, ms: performance.now() - start};
  } catch (e) {
    return {status: 0, bytes: 0, ms: performance.now() - start, error: String(e)};
  }
}
// Every file once, IN_FLIGHT requests at a time; the time from the first request to the last byte.
async function pass(base, times, bad) {
  let next = 0;
  const start = performance.now();
  const worker = async () => {
    while (next < FILES.length) {
      const [path, size] = FILES[next++];
      const got = await one(base + path);
      if (got.status !== 200 || got.bytes !== size) bad.push([base + path, size, got]);
      if (times) times.push(got.ms);
    }
  };
  await Promise.all(Array.from({length: IN_FLIGHT}, worker));
  return performance.now() - start;
}
function spread(times) {
  const sorted = Float64Array.from(times).sort();
  const at = (p) => sorted[Math.max(0, Math.ceil(p / 100 * sorted.length) - 1)];
  const sum = sorted.reduce((a, b) => a + b, 0);
  const round = (ms) => Math.round(ms * 100) / 100;
  return {n: sorted.length, p50: round(at(50)), p90: round(at(90)), p99: round(at(99)),
          max: round(sorted[sorted.length - 1]), mean: round(sum / sorted.length)};
}
(async () => {
  const names = Object.keys(SOURCES);
  const last = {}, times = {}, bad = [];
  for (const name of names) { last[name] = []; times[name] = []; }
  for (let round = -1; round < ROUNDS; ++round) {  // round -1 warms up and is not counted
    const turn = round < 0 ? 0 : round % names.length;
    for (const name of names.slice(turn).concat(names.slice(0, turn))) {
      const ms = await pass(SOURCES[name], round < 0 ? null : times[name], bad);
      if (round >= 0) last[name].push(Math.round(ms));
    }
  }
  const requests = {};
  for (const name of names) requests[name] = spread(times[name]);
  return {last, requests, bad: bad.length, firstBad: bad.slice(0, 5)};
})().catch((e) => ({error: String(e)})).then((result) => {
  location.href = "/done?" + encodeURIComponent(JSON.stringify(result));
});
</script></body></html>
"""


def asset_files():
    """(path under data/, size) of every asset: 8-256 KiB, more small ones than big, like textures.

    The same list and bytes on every run: a fixed seed, sizes 8 KiB * 32^(u^1.4), about 120 MB."""
    rand = random.Random(ASSET_SEED)
    files = []
    for n in range(ASSET_COUNT):
        size = round(8192 * 32 ** (rand.random() ** 1.4))
        files.append((f"packs/assets/g{n // 100:02d}/a{n:04d}.bin", size))
    return files, rand


def make_assets_world(build, scratch, sources, rounds):
    files, rand = asset_files()

    def fill(src):
        for path, size in files:
            file = os.path.join(src, "data", path)
            os.makedirs(os.path.dirname(file), exist_ok=True)
            with open(file, "wb") as out:
                out.write(rand.randbytes(size))
        page = (ASSETS_PAGE.replace("__FILES__", json.dumps(files)).replace("__SOURCES__", json.dumps(sources))
                .replace("__ROUNDS__", str(rounds)).replace("__IN_FLIGHT__", str(ASSET_IN_FLIGHT)))
        with open(os.path.join(src, "pages/index.html"), "w") as f:
            f.write(page)
    return make_bench_world(build, scratch, fill), files


def assets(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-assets-")
    os.chmod(scratch, 0o755)
    nginx_port = spare_port()
    # Relative URLs reach the shell's handler (its local copy) in the shell and the bare window's
    # own scheme (mapped files) in bare_window --scheme; nginx serves the world folder to both.
    sources = {"relative": "/", "nginx": f"http://127.0.0.1:{nginx_port}/data/"}
    services = None
    try:
        world_dir, files = make_assets_world(args.build, scratch, sources, args.rounds)
        services = Services(args.build, world_dir, nginx_port)
        loads = [load()]
        shell = fetch_in_shell(args, services, scratch, save_seconds=1200)
        loads.append(load())
        scheme = fetch_in_bare(args, services, scratch, ["--scheme", world_dir])
        loads.append(load())
    finally:
        if services:
            services.close()
        shutil.rmtree(scratch, ignore_errors=True)

    programs = (("shell", shell), ("scheme", scheme))
    refuse_failed(programs)
    total = sum(size for _, size in files)
    print(f"{len(files)} files of {min(s for _, s in files)}-{max(s for _, s in files)} bytes, {total / 1e6:.1f} MB "
          f"in all, {ASSET_IN_FLIGHT} requests in flight; {args.rounds} rounds after one warm-up, order rotated "
          f"each round; load average {', '.join(f'{x:.2f}' for x in loads)} (before shell, scheme; after)")
    print("shell: the shell's page at kavro-app:, relative URLs from the handler's local copy;\n"
          "scheme: the same page in bare_window on its own scheme, relative URLs answered from mapped files;\n"
          "nginx: the same files from nginx on loopback, read by the same page")
    print(f"{'program':7} {'source':9} {'last byte ms':>12} {'MB/s':>6} {'p50 ms':>7} {'p90 ms':>7} {'p99 ms':>7} "
          f"{'max ms':>7}  last byte each round, ms")
    for program, result in programs:
        for name, rounds in result["last"].items():
            m = median(rounds)
            r = result["requests"][name]
            print(f"{program:7} {name:9} {m:12.0f} {total / 1e6 / (m / 1000):6.0f} {r['p50']:7.1f} {r['p90']:7.1f} "
                  f"{r['p99']:7.1f} {r['max']:7.1f}  {rounds}")
    print_cpu(programs)
    s = {name: median(rounds) for name, rounds in shell["last"].items()}
    c = {name: median(rounds) for name, rounds in scheme["last"].items()}
    print(f"last byte, shell's local copy against nginx in the shell's page: {s['relative'] / s['nginx']:.2f}x "
          f"(goal: at most 1.0x)")
    print(f"last byte, shell's local copy against the engine's own scheme: {s['relative'] / c['relative']:.2f}x "
          f"(goal: at most 1.05x)")
    print(f"p99 per request, shell's local copy against the engine's own scheme: "
          f"{shell['requests']['relative']['p99'] / scheme['requests']['relative']['p99']:.2f}x (goal: at most 1.2x)")
    print(f"the engine's own scheme against nginx in bare_window's page: {c['relative'] / c['nginx']:.2f}x")
    if args.json:
        print(json.dumps({"shell": shell, "scheme": scheme, "loads": loads, "files": len(files), "bytes": total}))


# Frames while the world streams in

FRAMES_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Frames</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #06080a; }
canvas { display: block; width: 100vw; height: 100vh; }</style></head><body><canvas id="c"></canvas>
<script>
const SECONDS = __SECONDS__, CHUNK_EVERY_MS = 200, RADIUS = 2;
const canvas = document.getElementById("c"), ctx = canvas.getContext("2d");
const intervals = [], ends = [], asked = new Set(), voxMs = [];
let last = 0, cx = -40, chunks = 0, failed = 0;
function draw(t) {
  const w = canvas.width = canvas.clientWidth, h = canvas.height = canvas.clientHeight;
  for (let i = 0; i < 400; i++) {
    ctx.fillStyle = "hsl(" + ((i * 7 + t / 10) % 360) + ", 50%, 40%)";
    ctx.fillRect((i * 37 + t / 5) % w, (i * 53) % h, 24, 24);
  }
}
async function walk() {
  const wanted = [];
  for (let dz = -RADIUS; dz <= RADIUS; dz++) {
    const key = cx + "," + dz;
    if (!asked.has(key)) { asked.add(key); wanted.push(key); }
  }
  cx += 1;
  const started = performance.now();
  try {
    const r = await fetch("/api/vox", {method: "POST", headers: {"Content-Type": "application/json"},
                                       body: JSON.stringify({op: "chunks", chunks: wanted})});
    await r.json();
    if (r.ok) chunks += wanted.length; else failed += 1;
  } catch (e) { failed += 1; }
  voxMs.push(performance.now() - started);
}
function frame(t) {
  if (last) { intervals.push(t - last); ends.push(performance.timeOrigin + t); }
  last = t;
  draw(t);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
const walker = setInterval(walk, CHUNK_EVERY_MS);
setTimeout(() => {
  clearInterval(walker);
  const long = [];
  intervals.forEach((ms, i) => { if (ms > 50) long.push([Math.round(ms), ends[i], i]); });
  const sorted = intervals.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const vox = voxMs.slice().sort((a, b) => a - b);
  const result = {frames: intervals.length, p50: at(0.5), p99: at(0.99), max: sorted[sorted.length - 1],
                  firstEnd: ends[0] || 0, firstMs: intervals[0] || 0,
                  over50: long.length, long: long.slice(0, 40), chunks, failed,
                  voxP50: vox[Math.floor(vox.length / 2)] || 0, view: [innerWidth, innerHeight]};
  location.href = "/done?" + encodeURIComponent(JSON.stringify(result));
}, SECONDS * 1000);
</script></body></html>
"""


def make_frames_world(build, scratch, seconds, megabytes):
    def fill(src):
        with open(os.path.join(src, "pages/index.html"), "w") as f:
            f.write(FRAMES_PAGE.replace("__SECONDS__", str(seconds)))
    return make_bench_world(build, scratch, fill, megabytes)


def press_play(moment):
    """Waits `moment` seconds after the launcher is ready, presses Enter (Play) in the active
    window, and answers the wall-clock time of the press in ms."""
    time.sleep(moment)
    pressed = time.time() * 1000
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, timeout=20)
    return pressed


def frames_in_shell(args, services, scratch, round_no, moment):
    """The page in the shell: Play pressed `moment` seconds after the launcher is ready with Play
    enabled, on a fresh profile, so the data sync runs beside it."""
    profile = os.path.join(scratch, f"shell-profile-{round_no}")
    env = profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro", "KAVRO_SELFTEST": "1",
                                              "KAVRO_SELFTEST_STAY": "1"})
    shaders_in(args, scratch, profile)
    wall = time.time() - time.monotonic()  # a line's monotonic time + wall = its wall-clock time
    proc = Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
    try:
        if proc.wait_for(lambda lines: launcher_page_ready(lines), 60) is None or \
           proc.wait_for(lambda lines: (events(lines, "launcher ready:") or [None])[0], 60) is None:
            raise SystemExit("shell: the launcher did not get ready\n" + proc.transcript()[-3000:])
        activate_window("Kavro")
        pressed = press_play(moment)
        found = proc.wait_for(shell_page_done, args.seconds + 120)
        if found is None:
            raise SystemExit("shell: the page did not finish\n" + proc.transcript()[-3000:])
        found["play"] = found["firstEnd"] - pressed
        with proc.cond:
            lines = [((proc.started + t + wall) * 1000, text) for t, text in proc.lines]
        syncing = any("note data: Saving" in text for _, text in lines) and \
            not any("Kavro's world is saved" in text for _, text in lines)
        found["sync"] = "running throughout" if syncing else "ended during the run"
        if os.environ.get("FRAMES_EVENTS"):
            print(f"  round {round_no + 1}, Play after {moment} s: event lines around the press (at 0)",
                  file=sys.stderr)
            for when, text in lines:
                if "Kavro-DEBUG" in text and pressed - 3000 <= when <= found["firstEnd"] + 200:
                    print(f"  {when - pressed:+8.0f} ms  {text.split('Kavro-DEBUG: ')[-1][:100]}", file=sys.stderr)
            print(f"  {found['firstEnd'] - pressed:+8.0f} ms  (the game's first frame)", file=sys.stderr)
        # The shell's event lines in the 50 ms before each long frame's end.
        found["near"] = sorted({text.split("Kavro-DEBUG: ")[-1].split(": ", 1)[-1][:60]
                                for ms, end, _ in found["long"] for when, text in lines
                                if "Kavro-DEBUG" in text and end - 50 - ms <= when <= end})
        return found
    finally:
        proc.stop()
        shaders_out(args, scratch, profile)
        shutil.rmtree(profile, ignore_errors=True)


def frames_in_bare(args, services, scratch, moment, extra_env):
    """The same page in the bare window, after the same launcher: Play pressed `moment` seconds
    after the launcher's ready message."""
    profile = os.path.join(scratch, "bare-profile")
    env = profile_env(profile, extra=extra_env)
    shaders_in(args, scratch, profile)
    proc = Process([f"{args.build}/bench/shell/bare_window", "--launcher-play", services.url + "/launcher",
                    services.url + "/"], env)
    try:
        if proc.wait_for(bare_page_ready, 60) is None:
            raise SystemExit("bare: the launcher did not get ready\n" + proc.transcript()[-3000:])
        activate_window("Bare")
        pressed = press_play(moment)
        result = proc.wait_for(bare_page_done, args.seconds + 120)
        if result is None:
            raise SystemExit("bare: the page did not finish\n" + proc.transcript())
        result["play"] = result["firstEnd"] - pressed
        return result
    finally:
        proc.stop()
        shaders_out(args, scratch, profile)
        shutil.rmtree(profile, ignore_errors=True)


def frames(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-frames-")
    os.chmod(scratch, 0o755)
    world = make_frames_world(args.build, scratch, args.seconds, args.megabytes)
    # Data files sent at a set rate keep the shell's sync (its bookkeeping on the main thread)
    # going for the whole walk; the bare window never asks for them.
    slow = ["--slow", f"data={args.sync_rate}"] if args.sync_rate else []
    services = Services(args.build, world, world_args=slow)
    moments = [float(m) for m in args.moments.split(",")]
    # The bare window twice: on the engine's defaults, and at the display's own rate as the shell
    # renders, so that the shell's own work is compared under the same pacing. Each program shows
    # the launcher first and goes to the game page when Play is pressed, at each moment.
    kinds = [(kind, moment) for moment in moments for kind in ("shell", "bare", "bare-rate")]
    results = {run: [] for run in kinds}
    loads = {run: [] for run in kinds}
    try:
        if args.shader_cache == "warm":  # unmeasured: both programs fill the shared shader cache
            frames_in_shell(args, services, scratch, -1, moments[-1])
            frames_in_bare(args, services, scratch, moments[-1], None)
        for round_no in range(args.rounds):
            shift = round_no % len(kinds)
            for kind, moment in kinds[shift:] + kinds[:shift]:
                loads[(kind, moment)].append(load())
                print(f"round {round_no + 1}, {kind}, Play after {moment:g} s (load {load():.1f})", file=sys.stderr)
                if kind == "shell":
                    result = frames_in_shell(args, services, scratch, round_no, moment)
                else:
                    env = {"BARE_DISPLAY_RATE": "1"} if kind == "bare-rate" else None
                    result = frames_in_bare(args, services, scratch, moment, env)
                refuse_failed([(kind, result)])
                results[(kind, moment)].append(result)
    finally:
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)
    # "first": the page's first frame interval, whose length is the engine's start on the page;
    # "play": from the key press to the end of that first frame.
    print(f"{'':9} {'Play at':>7} {'load':>5} {'frames':>7} {'p50 ms':>7} {'p99 ms':>7} {'max ms':>7} {'>50 ms':>7} "
          f"{'first':>7} {'play':>7} {'chunks':>7} {'vox p50':>8} view")
    for kind, moment in kinds:
        for r, at_load in zip(results[(kind, moment)], loads[(kind, moment)]):
            print(f"{kind:9} {moment:6g}s {at_load:5.1f} {r['frames']:7d} {r['p50']:7.1f} {r['p99']:7.1f} "
                  f"{r['max']:7.1f} {r['over50']:7d} {r['firstMs']:7.0f} {r['play']:7.0f} {r['chunks']:7d} "
                  f"{r['voxP50']:8.1f} {r['view'][0]}x{r['view'][1]}")
    for moment in moments:
        p99 = {kind: median([r["p99"] for r in results[(kind, moment)]]) for kind in ("shell", "bare", "bare-rate")}
        play = {kind: median([r["play"] for r in results[(kind, moment)]]) for kind in ("shell", "bare", "bare-rate")}
        first = {kind: median([r["firstMs"] for r in results[(kind, moment)]])
                 for kind in ("shell", "bare", "bare-rate")}
        print(f"Play {moment:g} s after the launcher is ready: Play -> first frame, medians: shell {play['shell']:.0f} ms, "
              f"bare {play['bare']:.0f} ms, bare at the display's rate {play['bare-rate']:.0f} ms; ratios "
              f"{play['shell'] / play['bare']:.2f}, {play['shell'] / play['bare-rate']:.2f} "
              f"(goal: at most 1.1, and within 150 ms)")
        print(f"Play {moment:g} s after: first frame interval, medians: shell {first['shell']:.0f} ms, "
              f"bare {first['bare']:.0f} ms, bare at the display's rate {first['bare-rate']:.0f} ms")
        print(f"Play {moment:g} s after: median p99: shell {p99['shell']:.1f} ms, bare {p99['bare']:.1f} ms, "
              f"bare at the display's rate {p99['bare-rate']:.1f} ms; ratios {p99['shell'] / p99['bare']:.2f}, "
              f"{p99['shell'] / p99['bare-rate']:.2f} (goal: at most 1.1)")
    for moment in moments:
        for r in results[("shell", moment)]:
            print(f"shell, Play after {moment:g} s: data sync {r['sync']}; its events near long frames: "
                  f"{r['near'] or 'none'}")
    if args.json:
        print(json.dumps({f"{kind}@{moment:g}": rows for (kind, moment), rows in results.items()}))


# The first frames after the program starts

GOLD_PIXELS = 20  # sampled pixels of the launcher's gold that count as its title or its Play button


def sampled_run(args, services, scratch, kind, round_no):
    """One start of the program with the screen sampled from before its spawn: the sampler's
    lines as (ms after the spawn, viewable, centre, gold top, gold bottom, white %)."""
    name = "Kavro" if kind == "shell" else "Bare"
    sampler = Process([f"{args.build}/bench/shell/screen_sampler", name, str(args.seconds), "3"], dict(os.environ))
    started = sampler.wait_for(lambda lines: next((float(t.split()[1]) for _, t in lines if t.startswith("START")),
                                                  None), 20)
    if started is None:
        raise SystemExit("the screen sampler did not start\n" + sampler.transcript())
    profile = os.path.join(scratch, f"{kind}-{round_no}")
    env = profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro"}) if kind == "shell" else profile_env(profile)
    shaders_in(args, scratch, profile)
    if kind == "shell":
        proc = Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
    else:
        proc = Process([f"{args.build}/bench/shell/bare_window", "--launcher", services.url + "/launcher"], env)
    spawned = proc.started * 1000
    try:
        sampler.proc.wait(timeout=args.seconds + 30)
        sampler.reader.join(timeout=5)
    finally:
        proc.stop()
        sampler.stop()
        shaders_out(args, scratch, profile)
        shutil.rmtree(profile, ignore_errors=True)
    rows = []
    for _, text in sampler.lines:
        parts = text.split()
        if len(parts) == 6 and not text.startswith("START"):
            rows.append((float(parts[0]) - spawned, parts[1] == "1", parts[2], int(parts[3]), int(parts[4]),
                         int(parts[5])))
    if os.environ.get("FIRST_LINES"):
        for when, text in proc.lines:
            if text.startswith("T ") or "Kavro-DEBUG" in text:
                print(f"  {kind} {when * 1000:8.0f} ms  {text[:100]}", file=sys.stderr)
        for row in rows:
            print(f"  {kind} sample {row}", file=sys.stderr)
    return rows


def first_figures(rows):
    """When the window was first viewable, first showed Kavro's look (the launcher's gold title
    over a dark centre), first showed the launcher's content (its Play button), and its white."""
    def first(test):
        return next((at for at, *row in rows if test(*row)), None)
    dark = lambda centre: max(int(centre[i:i + 2], 16) for i in (0, 2, 4)) < 0x40
    white_rows = [at for at, viewable, centre, top, bottom, white in rows if viewable and white >= 50]
    return {
        "mapped": first(lambda viewable, centre, top, bottom, white: viewable),
        "look": first(lambda viewable, centre, top, bottom, white: viewable and top >= GOLD_PIXELS and dark(centre)),
        "content": first(lambda viewable, centre, top, bottom, white: viewable and bottom >= GOLD_PIXELS),
        "white": white_rows[0] if white_rows else None,
        # A viewable frame with neither the title nor anything but the dark background, after the look.
        "empty_after_look": sum(1 for at, viewable, centre, top, bottom, white in rows
                                if viewable and top < GOLD_PIXELS and bottom < GOLD_PIXELS and
                                first(lambda v, c, t, b, w: v and t >= GOLD_PIXELS) is not None and
                                at > first(lambda v, c, t, b, w: v and t >= GOLD_PIXELS)),
    }


def firstframes(args):
    scratch = tempfile.mkdtemp(prefix="kavro-bench-first-")
    os.chmod(scratch, 0o755)
    world = make_bench_world(args.build, scratch, lambda src: None)
    services = Services(args.build, world)
    kinds = ["shell", "bare"]
    results = {kind: [] for kind in kinds}
    try:
        for kind in kinds:  # one unmeasured start of each: the engine's files in the page cache
            sampled_run(args, services, scratch, kind, -1)
        for round_no in range(args.rounds):
            for kind in kinds if round_no % 2 == 0 else kinds[::-1]:
                at_load = load()
                figures = first_figures(sampled_run(args, services, scratch, kind, round_no))
                figures["load"] = at_load
                results[kind].append(figures)
                print(f"round {round_no + 1}, {kind} (load {at_load:.1f}): {figures}", file=sys.stderr)
    finally:
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)
    show = lambda value: "never" if value is None else f"{value:.0f}"
    print("ms from the program's spawn, screen sampled every ~3 ms (the window's centre row, its top 160 and "
          "bottom 120 rows)")
    print(f"{'program':7} {'load':>5} {'window':>7} {'look':>7} {'launcher':>8} {'white':>7} {'empty':>6}")
    for kind in kinds:
        for r in results[kind]:
            print(f"{kind:7} {r['load']:5.1f} {show(r['mapped']):>7} {show(r['look']):>7} {show(r['content']):>8} "
                  f"{show(r['white']):>7} {r['empty_after_look']:6d}")
    for key, what in (("mapped", "first frame with anything of the window"), ("look", "first frame of Kavro's look"),
                      ("content", "the launcher's content")):
        values = {kind: [r[key] for r in results[kind] if r[key] is not None] for kind in kinds}
        m = {kind: median(values[kind]) for kind in kinds}
        print(f"{what}, medians: shell {m['shell']:.0f} ms ({len(values['shell'])}/{args.rounds} rounds), "
              f"bare window {m['bare']:.0f} ms ({len(values['bare'])}/{args.rounds}); ratio {m['shell'] / m['bare']:.2f}")
    for kind in kinds:
        whites = [r["white"] for r in results[kind] if r["white"] is not None]
        print(f"{kind}: white frames in {len(whites)} of {args.rounds} rounds; frames with neither title nor content "
              f"after the look: {sum(r['empty_after_look'] for r in results[kind])}")
    if args.json:
        print(json.dumps(results))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("startup", "steps", "fetch", "memory", "assets", "frames",
                                                     "firstframes"))
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after ready before memory is read")
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=20,
                        help="frames: how long the page walks; firstframes: how long the screen is sampled")
    parser.add_argument("--moments", default="0,4",
                        help="frames: seconds after the launcher is ready at which Play is pressed, comma-separated")
    parser.add_argument("--sync-rate", type=int, default=0,
                        help="frames: send each data file at about this many bytes a second")
    parser.add_argument("--shader-cache", choices=("cold", "warm"), default="cold",
                        help="frames, firstframes: each fresh profile starts with an empty graphics shader cache "
                             "(cold, a first start) or a copy of one the earlier runs filled (warm)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under xvfb-run -a")
    {"startup": startup, "steps": steps, "fetch": fetch, "memory": memory, "assets": assets,
     "frames": frames, "firstframes": firstframes}[args.what](args)


if __name__ == "__main__":
    main()
