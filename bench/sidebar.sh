#!/usr/bin/env bash
# One progress step of a recording that is not selected, in a folder of 10 and of 1000, through
# the real Root: the time of the step and its flush, and the one batch it sends, against the goals
# of under 2 ms at 1000 and within 1.5 times the step at 10 (there is no reference tool for this
# one), with the load average read before the run.
set -euo pipefail
out="$KORVANTA_BENCH_DATA/sidebar.json"
load=$(cut -d' ' -f1-3 /proc/loadavg)
"$KORVANTA_BUILD/bench/bench_sidebar" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" "$load" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
us = {}
for n in (10, 1000):
    step = runs[f"BM_ProgressStepOfAnotherRow/{n}_median"]
    us[n] = step["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[step["time_unit"]]
    print(f"progress step of another row, {n} recordings: median {us[n]:.1f} us, "
          f"{step['batches_per_step']:.0f} batch of {step['batch_bytes']:.0f} bytes "
          f"(its label only)")
ratio = us[1000] / us[10]
verdict = lambda ok: "met" if ok else "NOT met"
print(f"1000 against 10 recordings: {ratio:.2f} times (goal <= 1.5: {verdict(ratio <= 1.5)}), "
      f"1000 under 2000 us: {verdict(us[1000] < 2000)} (load average {sys.argv[2]})")
PY
