#!/usr/bin/env bash
# The view layer's flush for one playhead step on an editor-shaped tree, against its goals:
# under 1 ms per flush and under 1 KB per batch (there is no reference tool for this one).
set -euo pipefail
out="$KORVANTA_BENCH_DATA/ui.json"
"$KORVANTA_BUILD/bench/bench_ui" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
flush = runs["BM_PlayheadFlush_median"]
mount = runs["BM_Mount_median"]
us = flush["real_time"] if flush["time_unit"] == "us" else flush["real_time"] / 1000
print(f"playhead flush: {us:.1f} us (goal < 1000 us), batch {flush['patch_bytes']:.0f} bytes, "
      f"largest {flush['largest_patch_bytes']:.0f} (goal < 1024)")
print(f"first mount: {mount['real_time']:.2f} ms, {flush['mount_bytes']:.0f} bytes")
PY
