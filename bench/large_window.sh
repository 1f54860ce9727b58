#!/usr/bin/env bash
# The real window on a 43 s MP3 whose cut list holds 100,000 and 1,000,000 splits (7.6 and 76 MB):
# the window's opening, selecting the recording (Down), each key of its review (Tab, Enter, X,
# ⌘Z), leaving it (Up), and the resident memory of the application and its web process, with the
# load average beside each run (bench/large_window.py drives the window under Xvfb). Goals: with
# 100,000 splits, selecting under 1 s, every other key under 100 ms median, the memory under 1 GB;
# with 1,000,000, every key under 500 ms median and the memory under 2 GB. There is no reference
# tool. SPLITS="..." sets the counts; KEY_PAUSE=S sends each key S seconds after the last answer,
# at a user's pace, instead of at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${KORVANTA_BUILD:-$root/build}
data=${KORVANTA_BENCH_DATA:-$root/build/bench-data}/large_window
mkdir -p "$data"
# One line of figures per count; the session bus may print too.
"$root/tests/ui_host/run_desktop" python3 "$root/bench/large_window.py" \
  "$build/bench/bench_window_app" "$data" ${SPLITS:-100000 1000000} 2>/dev/null | grep ' splits ('
