#!/usr/bin/env python3
"""An evening in half an hour: the shell and a bare window side by side, for growth.

  soak.py BUILD [--minutes M] [--change-every S] [--reload-every S] [--json]

One page walks the demo world (a column of five chunks from "/api/vox" every 200 ms, back and forth
over 160 columns), draws a canvas on every frame, fetches a texture every 2 s and reloads itself
every --reload-every seconds. The shell runs it after Play on a fresh profile; the bare window runs
the same page over HTTP from the same kavro-world at the same time. Every --change-every seconds the
world is made anew with a higher release number, a new codex seed (new shards, so a new codex
fingerprint) and a changed texture, and kavro-world reads it again (SIGHUP): the next chunk answer
reports the new fingerprint, the shell checks its release (at most once every 120 s) and its data
sync fetches what changed. The shell also re-checks on its own every 600 s.

Every minute, for each program: the resident memory of the UI process and of its web and network
processes, their open descriptors and threads, the load average, and for the shell its event line
"counts: ..." (KAVRO_COUNTS_EVERY=60): live scheme tasks and cached codex shards. At the end: the
growth of each figure from minute 5 to the end, and which only rose.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_bench as sb  # noqa: E402

SOAK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Soak</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #06080a; }
canvas { display: block; width: 100vw; height: 100vh; }</style></head><body><canvas id="c"></canvas>
<script>
const RELOAD_MS = __RELOAD__ * 1000, SPAN = 80, RADIUS = 2;
const canvas = document.getElementById("c"), ctx = canvas.getContext("2d");
const textures = ["grass", "dirt", "stone", "sand", "water", "wood", "leaves", "brick", "glass"];
// The walk goes on across reloads, as a player's position would.
let step = Number(sessionStorage.getItem("step") || 0), loaded = new Map();
function draw(t) {
  const w = canvas.width = canvas.clientWidth, h = canvas.height = canvas.clientHeight;
  for (let i = 0; i < 100; i++) {
    ctx.fillStyle = "hsl(" + ((i * 7 + t / 10) % 360) + ", 50%, 40%)";
    ctx.fillRect((i * 37 + t / 5) % w, (i * 53) % h, 24, 24);
  }
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
async function walk() {
  const phase = step % (2 * SPAN), cx = (phase < SPAN ? phase : 2 * SPAN - phase) - SPAN / 2;
  step += 1;
  sessionStorage.setItem("step", step);
  const wanted = [];
  for (let dz = -RADIUS; dz <= RADIUS; dz++) wanted.push(cx + "," + dz);
  try {
    const r = await fetch("/api/vox", {method: "POST", headers: {"Content-Type": "application/json"},
                                       body: JSON.stringify({op: "chunks", chunks: wanted})});
    const answer = await r.json();
    // A game keeps the chunks near the player only.
    for (const key of wanted) loaded.set(key, answer.edits ? answer.edits[key] : null);
    for (const key of loaded.keys()) if (Math.abs(Number(key.split(",")[0]) - cx) > 8) loaded.delete(key);
  } catch (e) {}
}
setInterval(walk, 200);
setInterval(() => {
  const name = textures[Math.floor(Math.random() * textures.length)];
  fetch("/tex/" + name + ".png", {cache: "no-store"}).then(r => r.arrayBuffer()).catch(() => {});
}, 2000);
setTimeout(() => location.reload(), RELOAD_MS);
</script></body></html>
"""


def write_source(src, version, seed):
    with open(os.path.join(src, "world.json")) as f:
        config = json.load(f)
    config["v"] = version
    config["sealed"] = []
    config["codex"]["seed"] = seed
    # One texture changes with every version, so the data sync has a file to fetch besides the shards.
    for asset in config["assets"]:
        if asset["path"] == "tex/grass.png":
            asset["png"]["seed"] = version
    with open(os.path.join(src, "world.json"), "w") as f:
        json.dump(config, f)


def make_source(scratch, reload_seconds):
    src = os.path.join(scratch, "source")
    shutil.copytree(f"{sb.ROOT}/tools/world/demo", src)
    shutil.rmtree(os.path.join(src, "pages"))
    os.makedirs(os.path.join(src, "pages"))
    with open(os.path.join(src, "pages/index.html"), "w") as f:
        f.write(SOAK_PAGE.replace("__RELOAD__", str(reload_seconds)))
    return src


def make_world(build, src, out):
    started = time.monotonic()
    subprocess.run([f"{build}/tools/world/kavro-world", "make", src, out], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def proc_figures(pid):
    """name, RSS KiB, open descriptors, threads of one process, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, ValueError):
        return None
    return {"name": status["Name"].strip(), "rss": int(status["VmRSS"].split()[0]), "fds": fds,
            "threads": int(status["Threads"])}


def sample(proc):
    """Per role (ui, web, network): summed RSS MiB, fds, threads, and the number of processes."""
    pids = proc.tree()
    roles = {}
    for pid in pids:
        figures = proc_figures(pid)
        if figures is None:
            continue
        name = figures["name"]
        role = "ui" if pid == proc.proc.pid else "web" if "WebProc" in name else \
            "network" if "Network" in name else None
        if role is None:
            continue
        r = roles.setdefault(role, {"rss": 0.0, "fds": 0, "threads": 0, "procs": 0})
        r["rss"] += figures["rss"] / 1024
        r["fds"] += figures["fds"]
        r["threads"] += figures["threads"]
        r["procs"] += 1
    return roles


def last_counts(proc):
    said = sb.events(proc.lines, "counts: ")
    if not said:
        return {}
    found = {}
    for part in said[-1][1][len("counts: "):].split(", "):
        number, _, what = part.partition(" ")
        found[what] = int(number)
    return found


def start_shell(args, services, profile):
    env = sb.profile_env(profile, services.url, {"G_MESSAGES_DEBUG": "Kavro", "KAVRO_COUNTS_EVERY": "60"})
    proc = sb.Process([f"{args.build}/Kavro.app/Contents/MacOS/Kavro"], env)
    if proc.wait_for(lambda lines: sb.launcher_page_ready(lines), 60) is None or \
       proc.wait_for(lambda lines: (sb.events(lines, "launcher ready:") or [None])[0], 60) is None:
        proc.stop()
        raise SystemExit("shell: the launcher did not get ready\n" + proc.transcript()[-3000:])
    sb.activate_window("Kavro")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, timeout=20)
    return proc


def series(rows, program, role, key):
    return [row[program].get(role, {}).get(key, 0) for row in rows]


def judge(values):
    """Growth from the first to the last value in percent, and whether it only rose."""
    first, last = values[0], values[-1]
    growth = (last - first) / first * 100 if first else (0.0 if last == first else float("inf"))
    only_rises = last > first and all(b >= a for a, b in zip(values, values[1:]))
    return growth, only_rises


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--minutes", type=int, default=30)
    parser.add_argument("--change-every", type=int, default=180, help="seconds between changes of the world")
    parser.add_argument("--reload-every", type=int, default=60, help="seconds between the page's reloads")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under xvfb-run -a")

    scratch = tempfile.mkdtemp(prefix="kavro-soak-")
    os.chmod(scratch, 0o755)
    src = make_source(scratch, args.reload_every)
    world = os.path.join(scratch, "world")
    version, seed = 1, 20240611
    write_source(src, version, seed)
    make_world(args.build, src, world)
    services = sb.Services(args.build, world)
    shell = bare = None
    rows, changes = [], []
    try:
        shell = start_shell(args, services, os.path.join(scratch, "shell-profile"))
        bare = sb.Process([f"{args.build}/bench/shell/bare_window", "--url", services.url + "/"],
                          sb.profile_env(os.path.join(scratch, "bare-profile")))
        started = time.monotonic()
        next_change = started + args.change_every
        for minute in range(args.minutes + 1):
            due = started + minute * 60
            while time.monotonic() < due:
                if time.monotonic() >= next_change:
                    version += 1
                    seed += 1
                    write_source(src, version, seed)
                    took = make_world(args.build, src, world)
                    services.world.send_signal(signal.SIGHUP)
                    changes.append((round(time.monotonic() - started), version, round(took, 1)))
                    next_change += args.change_every
                time.sleep(min(1.0, max(0.0, due - time.monotonic())))
            if shell.proc.poll() is not None or bare.proc.poll() is not None:
                raise SystemExit("a program ended during the soak\n" + shell.transcript()[-3000:])
            row = {"minute": minute, "load": round(sb.load(), 1), "shell": sample(shell), "bare": sample(bare),
                   "counts": last_counts(shell)}
            rows.append(row)
            c = row["counts"]
            print(f"min {minute:2d} load {row['load']:4.1f} | shell ui {row['shell'].get('ui', {}).get('rss', 0):6.1f} "
                  f"web {row['shell'].get('web', {}).get('rss', 0):6.1f} net {row['shell'].get('network', {}).get('rss', 0):6.1f} MiB "
                  f"fds {sum(r['fds'] for r in row['shell'].values()):4d} thr {sum(r['threads'] for r in row['shell'].values()):4d} "
                  f"live {c.get('live tasks', '-')} shards {c.get('codex shards cached', '-')} | "
                  f"bare ui {row['bare'].get('ui', {}).get('rss', 0):6.1f} web {row['bare'].get('web', {}).get('rss', 0):6.1f} "
                  f"net {row['bare'].get('network', {}).get('rss', 0):6.1f} MiB "
                  f"fds {sum(r['fds'] for r in row['bare'].values()):4d} thr {sum(r['threads'] for r in row['bare'].values()):4d}",
                  flush=True)
        lines = list(shell.lines)
    finally:
        for proc in (shell, bare):
            if proc:
                proc.stop()
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)

    said = [text for _, text in sb.events(lines, "")]
    print(f"world changes (second, release, seconds to make): {changes}")
    kinds = {}
    for text in said:
        kind = " ".join(text.split(":")[0].split()[:3])
        kinds[kind] = kinds.get(kind, 0) + 1
    print(f"shell event lines by kind: {kinds}")
    saved = [round(at) for at, _ in sb.events(lines, "note data: Kavro's world is saved")]
    print(f"data syncs that ended (seconds after the start): {saved}")
    print(f"from minute 5 to minute {args.minutes} (goal: growth under 5%, nothing that only rises):")
    later = [row for row in rows if row["minute"] >= 5]
    if len(later) < 2:
        later = rows
    for program in ("shell", "bare"):
        for role in ("ui", "web", "network"):
            for key in ("rss", "fds", "threads", "procs"):
                values = series(later, program, role, key)
                growth, rises = judge(values)
                print(f"  {program:5} {role:7} {key:7} {values[0]:8.1f} -> {values[-1]:8.1f}  {growth:+6.1f}%"
                      f"{'  ONLY RISES' if rises else ''}")
    for key in sorted(later[-1]["counts"]):
        values = [row["counts"].get(key, 0) for row in later]
        growth, rises = judge(values)
        print(f"  shell counts  {key:22} {values}{'  ONLY RISES' if rises else ''}")
    if args.json:
        print(json.dumps({"rows": rows, "changes": changes}))


if __name__ == "__main__":
    main()
