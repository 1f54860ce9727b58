#!/usr/bin/env bash
# An edit of 100,000 splits and 100,000 silences: the overview rendered again after a keep flag
# changed (the silence layer alone and the whole overview), and the two merges of a re-detection
# (suggested splits, detected silences), median of 5 each, with the load average read just
# before each one runs. There is no reference tool: bench/redetect.sh times the re-detection of
# an edit of the usual size against a decode.
set -euo pipefail
for name in BM_OverviewSilences BM_Overview BM_MergeDetectedSplits BM_SetDetectedSilences; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  out="$KORVANTA_BENCH_DATA/large_edit_$name.json"
  "$KORVANTA_BUILD/bench/bench_large_edit" --benchmark_filter="^$name\$" \
    --benchmark_out="$out" --benchmark_out_format=json \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true >/dev/null
  python3 - "$out" "$name" "$load" <<'PY'
import json, sys
out, name, load = sys.argv[1:]
b = next(b for b in json.load(open(out))["benchmarks"] if b["name"] == f"{name}_median")
ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
what = {
    "BM_OverviewSilences": "the overview's silence layer, one keep flag changed",
    "BM_Overview": "the whole overview, one keep flag changed",
    "BM_MergeDetectedSplits": "100,000 suggested splits merged into 100,000 splits",
    "BM_SetDetectedSilences": "100,000 detected silences against 100,000 old ones",
}[name]
extra = {k: b[k] for k in ("batches_per_step", "confirmed", "suggested", "kept") if k in b}
print(f"{what}: median {ms:.1f} ms (load average {load}) "
      + ", ".join(f"{k} {v:.0f}" for k, v in extra.items()))
PY
done
