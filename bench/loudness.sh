#!/usr/bin/env bash
# The loudness analysis of a 2-hour 320 kbit/s MP3 (momentary loudness and the larger of sample
# and true peak every 100 ms) against the reference meters on the same file in the same run (best
# wall-clock time of a few runs on each side):
#   loudness::analyze   vs  ffmpeg -af ebur128=peak=true -f null -     (goal <= 0.8)
#                       vs  loudgain (ReplayGain 2.0 on libebur128, true peak), when installed
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
runs=${KORVANTA_BENCH_LOUDNESS_RUNS:-3}
source "$(dirname "$0")/common.sh"
mp3=$(bench_recording mp3)

ff=$(best_of ffmpeg -nostdin -v error -i "$mp3" -af ebur128=peak=true -f null -)
lg=""
if command -v loudgain >/dev/null 2>&1; then lg=$(best_of loudgain -q -s s "$mp3"); fi

python3 - "$runs" "$build/bench/bench_loudness" "$mp3" "$data/loudness-bench.json" "$ff" "$lg" <<'PY'
import json, os, subprocess, sys
runs, bench, mp3, out, ff, lg = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6]
subprocess.run([bench, "--benchmark_filter=^analyze/", f"--benchmark_repetitions={runs}",
                "--benchmark_format=json", f"--benchmark_out={out}", "--benchmark_out_format=json"],
               check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, KORVANTA_BENCH_MP3=mp3))
rs = [b for b in json.load(open(out))["benchmarks"] if b.get("run_type") == "iteration"]
if not rs or any(b.get("error_occurred") for b in rs):
    sys.exit("benchmark analyze failed")
ours = min(b["real_time"] for b in rs) / 1000
print(f"file: {mp3} ({int(rs[0]['hops'])} hops, {rs[0]['lufs']:.2f} LUFS)")
print(f"{'loudness analysis':18} {ours:9.3f} s   ffmpeg ebur128 {ff:8.3f} s   ratio {ours / ff:.3f}   (goal <= 0.8)")
if lg:
    lg = float(lg)
    print(f"{'':18} {'':11}   loudgain       {lg:8.3f} s   ratio {ours / lg:.3f}")
else:
    print("loudgain is not installed: no comparison with it")
PY
