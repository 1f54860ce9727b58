#!/usr/bin/env bash
# One status event of a running export (a 12-hour recording of 200 tracks, selected, its loudness
# known) through the real Root: the export poll, the render of the export bar and the flush, with
# the one batch it sends, against the goal of under 2 ms (there is no reference tool for this one).
set -euo pipefail
out="$KORVANTA_BENCH_DATA/export_bar.json"
"$KORVANTA_BUILD/bench/bench_export_bar" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
step = runs["BM_StatusEventOfARunningExport_median"]
us = step["real_time"] if step["time_unit"] == "us" else step["real_time"] / 1000
print(f"status event of a running export, 12 h and 200 tracks: median {us:.1f} us "
      f"(goal < 2000 us: {'met' if us < 2000 else 'MISSED'}), "
      f"{step['batches_per_event']:.0f} batch of {step['batch_bytes']:.0f} bytes "
      f"(the bar's status and progress, the row's label)")
PY
