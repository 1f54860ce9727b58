#!/usr/bin/env bash
# The waveform stacks of a 2-hour recording with 50 splits and silences: a playback tick inside
# the detail window (goal: flush under 1 ms, batch under 1 KB) and one waveform's columns and path
# for the whole recording and a 20 s window (goal: under 2 ms). There is no reference tool.
set -euo pipefail
out="$KORVANTA_BENCH_DATA/waveform.json"
"$KORVANTA_BUILD/bench/bench_waveform" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def us(b):
    return b["real_time"] if b["time_unit"] == "us" else b["real_time"] / 1000
tick = runs["BM_PlaybackTickInsideTheWindow_median"]
print(f"playback tick inside the window: {us(tick):.1f} us (goal < 1000 us), largest batch "
      f"{tick['largest_batch_bytes']:.0f} bytes (goal < 1024), {tick['batches_per_tick']:.2f} batches a tick")
for name in ("whole_recording", "window_20s"):
    b = runs[f"BM_WavePath/{name}_median"]
    print(f"waveform of 1600 columns, {name}: {us(b):.1f} us (goal < 2000 us), {b['path_bytes']:.0f} bytes")
PY
