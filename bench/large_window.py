#!/usr/bin/env python3
"""The window on a cut list of many splits, in the application's real window.

    large_window.py APP DATA SPLITS [SPLITS...]     (under tests/ui_host/run_desktop)

APP is bench_window_app, the entry point built to note when the key map runs a command ("key") and
when the page has applied and laid out the batch that answers it ("answered"). For each count of
splits: a folder of two 43 s MP3s, "a.mp3" without an entry and "b.mp3" with that many splits
(every other one Confirmed) in its cut list, a fresh home and a private PulseAudio server with a
null sink, so that the keys that play are heard. The application starts on the folder ("a.mp3"
selected), the analyses finish, and then, after a click on the sidebar's empty part, keys go to the
window through xdotool: Down selects "b.mp3", then Tab, Enter, X and ⌘Z review it, Up leaves it and
Down selects it again. A key is timed from just before xdotool sends it to the answer; beside each
median stand the time it took to reach the key map ("heard after": xdotool, the X server and the
web view, which a loaded machine slows whatever the list holds) and the rest, from the key map to
the answer. The memory is the resident size of the application and of its web process together,
read after each key; a run that passes MEMORY_CAP_MB (default 4096) or waits more than KEY_TIMEOUT
seconds (default 60) for an answer is stopped there, and its figures say so. KEY_PAUSE seconds
(default 0) pass between an answer and the next key. One line of figures per count of splits.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

APP = Path(sys.argv[1]).resolve()
DATA = Path(sys.argv[2]).resolve()
COUNTS = [int(n) for n in sys.argv[3:]]
CAP_MB = int(os.environ.get("MEMORY_CAP_MB", "4096"))
KEY_TIMEOUT = float(os.environ.get("KEY_TIMEOUT", "60"))
# Seconds between an answer and the next key: 0 sends each key as soon as the last is answered;
# a user's pace (some seconds) leaves the system the time to take back memory that was freed.
KEY_PAUSE = float(os.environ.get("KEY_PAUSE", "0"))
RATE, SECONDS = 44100, 43
# Each key of the review, in the order sent; the first Down selects "b.mp3", the later Downs
# select it again after an Up.
REVIEW = ["Down"] + ["Tab", "Return", "x", "ctrl+z"] * 5 + ["Up", "Down"] * 3


class Stopped(Exception):
    pass


class TimedOut(Stopped):
    pass


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **kw).stdout


def recording():
    mp3 = DATA / "43s.mp3"
    if not mp3.exists():
        wav = DATA / "43s.wav"
        run("sox", "-R", "-n", "-r", str(RATE), "-c", "2", "-b", "16", str(wav), "synth",
            str(SECONDS), "pinknoise", "tremolo", "0.5", "3", "vol", "0.4")
        run("lame", "--silent", "-b", "192", str(wav), str(mp3) + ".part")
        os.replace(str(mp3) + ".part", mp3)
        wav.unlink()
    return mp3


def write_cutlist(path, splits):
    """The cut list of "b.mp3" with `splits` splits spread evenly over its length, in the
    layout the program writes."""
    frames = RATE * SECONDS
    with open(path, "w") as f:
        f.write('{\n  "version": 1,\n  "recordings": {\n    "b.mp3": {\n'
                '      "status": "InProgress",\n      "detected": true,\n      "splits": [')
        step = frames / (splits + 1)
        for i in range(splits):
            state = "Confirmed" if i % 2 else "Suggested"
            f.write(('' if i == 0 else ',') + '\n        {\n          "at": %d,\n'
                    '          "state": "%s"\n        }' % (int((i + 1) * step), state))
        f.write('\n      ],\n      "silences": [],\n      "silences_detected": true\n'
                '    }\n  }\n}\n')


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            kids = Path(f"/proc/{p}/task/{p}/children").read_text().split()
        except OSError:
            kids = []
        out += [int(k) for k in kids]
        todo += [int(k) for k in kids]
    return out


def web_process(pid):
    for p in descendants(pid):
        try:
            if Path(f"/proc/{p}/comm").read_text().strip().startswith("WebKitWebProces"):
                return p
        except OSError:
            pass
    return None


class Window:
    """The application on `folder` with a home of its own; its "stage" lines come through a
    thread that reads its output."""

    def __init__(self, folder, home, title):
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_DATA_HOME=str(home / "data"), XDG_RUNTIME_DIR=str(home / "run"),
                   DISABLE_UPDATE_CHECK="1")
        (home / "run").mkdir(mode=0o700)
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
             "--realtime=no", "--high-priority=no", "-L",
             "module-null-sink sink_name=null norewinds=1", "-L", "module-native-protocol-unix"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = None
        socket = home / "run" / "pulse" / "native"
        end = time.monotonic() + 60
        while not socket.exists():
            if time.monotonic() > end or self.pulse.poll() is not None:
                self.close()
                raise Stopped("no PulseAudio server")
            time.sleep(0.05)
        env["PULSE_SERVER"] = f"unix:{socket}"
        self.start = time.time_ns()
        self.proc = subprocess.Popen([str(APP), str(folder)], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.peak_mb = 0.0
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.window = self._wait(f'a window titled "{title}"', lambda: self._find(title),
                                     120)
            run("xdotool", "windowfocus", "--sync", self.window)
        except (Stopped, subprocess.CalledProcessError):
            self.close()
            raise

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "stage":
                with self.cond:
                    self.lines.append((parts[1], int(parts[2])))
                    self.cond.notify_all()

    def _find(self, title):
        found = subprocess.run(["xdotool", "search", "--name", "— Korvanta$"],
                               capture_output=True, text=True).stdout.split()
        return next((w for w in found if self.title(w) == title), None)

    def title(self, window=None):
        return subprocess.run(["xdotool", "getwindowname", window or self.window],
                              capture_output=True, text=True).stdout.strip()

    def memory_mb(self):
        """The resident size of the application and its web process; stops the run above the
        cap."""
        web = web_process(self.proc.pid)
        mb = rss_mb(self.proc.pid) + (rss_mb(web) if web else 0.0)
        self.peak_mb = max(self.peak_mb, mb)
        if mb > CAP_MB:
            raise Stopped(f"memory above {CAP_MB} MB ({mb:.0f} MB)")
        return mb

    def _wait(self, what, predicate, timeout):
        end = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if self.proc.poll() is not None:
                raise Stopped(f"the application ended (status {self.proc.returncode}) "
                              f"waiting for {what}")
            self.memory_mb()
            if time.monotonic() > end:
                raise TimedOut(f"no {what} within {timeout:.0f} s")
            time.sleep(0.05)

    def key(self, key):
        """Sends `key` and waits for its answer; seconds from the send to the key map and to the
        answer."""
        with self.cond:
            seen = len(self.lines)
        sent = time.time_ns()
        run("xdotool", "key", key)

        def stage(which):
            with self.cond:
                return next((ns for name, ns in self.lines[seen:] if name == which), None)

        try:
            answered = self._wait(f"answer to {key}", lambda: stage("answered"), KEY_TIMEOUT)
        except TimedOut:
            # Told apart from a late answer: the key went astray or the application was busy
            # before the key map heard it.
            if stage("key") is None:
                raise Stopped(f"the key map did not hear {key} within {KEY_TIMEOUT:.0f} s")
            raise
        self.memory_mb()
        return (stage("key") - sent) / 1e9, (answered - sent) / 1e9

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.pulse.terminate()
        self.pulse.wait()


def measure(splits):
    work = DATA / f"window-{splits}"
    shutil.rmtree(work, ignore_errors=True)
    folder, home = work / "folder", work / "home"
    folder.mkdir(parents=True)
    (home / "config").mkdir(parents=True)
    mp3 = recording()
    shutil.copy(mp3, folder / "a.mp3")
    shutil.copy(mp3, folder / "b.mp3")
    write_cutlist(folder / "korvanta.cutlist.json", splits)
    result = {"splits": splits, "list_mb": (folder / "korvanta.cutlist.json").stat().st_size / 1e6,
              "load": open("/proc/loadavg").read().split()[:3], "keys": {}}
    app = None
    try:
        app = Window(folder, home, "a.mp3 — Korvanta")
        result["open_s"] = (time.time_ns() - app.start) / 1e9
        cache = home / "data" / "korvanta"
        app._wait("both analyses", lambda: len(list(cache.glob("*.idx"))) == 2 and
                  len(list(cache.glob("*.loud"))) == 2, 300)
        time.sleep(1.0)  # the tick takes the last events
        # The focus again, in case the window was not yet viewable when it first showed, and a
        # click on the sidebar's empty part, which gives the page's focus to the grid that hears
        # the keys: after a slow start a key sometimes reached the window but not the grid.
        run("xdotool", "windowfocus", "--sync", app.window)
        run("xdotool", "mousemove", "--window", app.window, "100", "400", "click", "1")
        time.sleep(0.5)
        for i, key in enumerate(REVIEW):
            if i > 0:
                time.sleep(KEY_PAUSE)
            name = "Down (selecting b.mp3)" if key == "Down" else key
            answer = app.key(key)
            result["keys"].setdefault(name, []).append(answer)
            if i == 0 and app.title() != "b.mp3 — Korvanta":
                raise Stopped(f"Down selected {app.title()!r}, not b.mp3")
    except (Stopped, subprocess.CalledProcessError) as stop:
        result["stopped"] = str(stop)
    finally:
        if app:
            result["peak_mb"] = app.peak_mb
            app.close()
    shutil.rmtree(work, ignore_errors=True)
    return result


def main():
    DATA.mkdir(parents=True, exist_ok=True)
    for splits in COUNTS:
        r = measure(splits)
        keys = ", ".join(
            f"{k} median {statistics.median(a for _, a in v) * 1e3:.0f} ms "
            f"(max {max(a for _, a in v) * 1e3:.0f}, heard after "
            f"{statistics.median(h for h, _ in v) * 1e3:.0f}, answered "
            f"{statistics.median(a - h for h, a in v) * 1e3:.0f} after it, {len(v)}x)"
            for k, v in r["keys"].items())
        print(f"{splits} splits ({r['list_mb']:.1f} MB list), load average "
              f"{' '.join(r['load'])}: window open in {r.get('open_s', float('nan')):.2f} s; "
              f"{keys or 'no key answered'}; app and web process peak "
              f"{r.get('peak_mb', 0):.0f} MB" + (f"; stopped: {r['stopped']}"
                                                 if "stopped" in r else ""), flush=True)


if __name__ == "__main__":
    main()
