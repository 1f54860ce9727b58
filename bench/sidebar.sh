#!/usr/bin/env bash
# One progress step of a recording that is not selected, in a folder of 1000, through the real
# Root: the time of the step and its flush, and the one batch it sends, against the goal of
# under 2 ms (there is no reference tool for this one).
set -euo pipefail
out="$KORVANTA_BENCH_DATA/sidebar.json"
"$KORVANTA_BUILD/bench/bench_sidebar" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
step = runs["BM_ProgressStepOfAnotherRow_median"]
us = step["real_time"] if step["time_unit"] == "us" else step["real_time"] / 1000
print(f"progress step of another row, 1000 recordings: {us:.1f} us (goal < 2000 us), "
      f"{step['batches_per_step']:.0f} batch of {step['batch_bytes']:.0f} bytes (its label only)")
PY
