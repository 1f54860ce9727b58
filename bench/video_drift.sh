#!/usr/bin/env bash
# How closely the video preview's picture follows the audio playhead: the application's real App
# and Root playing a generated H.264/AAC MP4 in the desktop window under Xvfb, through a private
# PulseAudio null sink, its picture read every 100 ms for 12 s against the playhead (the first
# 2 s, where the start's jump lands, left out). Goal: the worst drift within 0.08 s, the page's
# jump threshold of 0.06 s plus the room of a frame's reading. Run it on a quiet machine: the
# desktop test (desktop_video) checks only that the picture comes back to the playhead, which a
# busy machine delays. There is no reference tool; the figures stand against the goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${KORVANTA_BUILD:-$root/build}
data=${KORVANTA_BENCH_DATA:-$root/build/bench-data}
runs=${RUNS:-3}
results=()
for _ in $(seq "$runs"); do
  # The figures are the last line; the session bus may print before it.
  results+=("$("$root/tests/ui_host/run_desktop" "$build/tests/ui_host/korvanta_desktop_host" \
    drift "$data/video-drift-data" 2>/dev/null | tail -n 1)")
done
python3 - "${results[@]}" <<'PY'
import json, sys
runs = [json.loads(text) for text in sys.argv[1:]]
for r in runs:
    print(f"video drift after 2 s of playback: worst {r['worst_s']:.3f} s (goal <= 0.08), "
          f"mean {r['mean_s']:.3f} s, p95 {r['p95_s']:.3f} s over {r['readings']} readings "
          f"({r['vague']} left out as vague); {r['page']}")
worst = max(r["worst_s"] for r in runs)
print(f"video drift, worst of {len(runs)} runs: {worst:.3f} s (goal <= 0.08)")
PY
