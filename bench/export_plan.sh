#!/usr/bin/env bash
# The export plan of a 12-hour recording cut into 100,000 tracks alone, and the export bar (which
# shows the kept tracks' ranges, not the plan) on a page in memory: a change of what the plan
# reads (a track left out), a change of the cut list beside it (another recording's edit) and a
# status event of a running export, each with its flush, against the goal of under 50 ms per
# change (there is no reference tool for this one). The plan and the change it reads are measured
# again with a cut silence around every split.
set -euo pipefail
out="$KORVANTA_BENCH_DATA/export_plan.json"
"$KORVANTA_BUILD/bench/bench_export_plan" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(name):
    b = runs[f"{name}_median"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale, b
plan, _ = ms("BM_Plan")
print(f"plan of 100,000 tracks: median {plan:.1f} ms")
plan, _ = ms("BM_PlanSilences")
print(f"plan of 100,000 tracks, a cut silence at each split: median {plan:.1f} ms")
for name, what in [("BM_KeptChange", "a track left out (the kept ranges made again)"),
                   ("BM_KeptChangeSilences",
                    "a track left out, a cut silence at each split (the kept ranges made again)"),
                   ("BM_OtherRecordingChange", "another recording's edit"),
                   ("BM_StatusEvent", "a status event of a running export")]:
    t, b = ms(name)
    print(f"{what}, bar and flush: median {t:.1f} ms "
          f"(goal < 50 ms: {'met' if t < 50 else 'MISSED'}), "
          f"{b['batches_per_step']:.0f} batch")
PY
