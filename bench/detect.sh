#!/usr/bin/env bash
# Re-detection must feel instant on any recording: silence detection plus split suggestion over
# the envelope of a 12-hour recording against a plain decode of 12 hours of 44.1 kHz stereo MP3
# by ffmpeg, in the same run. Goal: detection below 1/1000 of the decode time.
#
# Decoding 12 hours on every run takes minutes, so a 30-minute MP3 (made once from ffmpeg's pink
# noise, 192 kbit/s, kept in $KORVANTA_BENCH_DATA) is decoded and its best time of three is
# scaled by 24; the output says so.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVANTA_BUILD:-build}
data=${KORVANTA_BENCH_DATA:-build/bench-data}
mkdir -p "$data"

secs=1800
scale=$((12 * 3600 / secs))
mp3="$data/detect-pink-${secs}s.mp3"
if [ ! -s "$mp3" ]; then
  echo "making $mp3 (once)"
  ffmpeg -v error -f lavfi -i "anoisesrc=d=${secs}:c=pink:r=44100:a=0.3" -ac 2 \
    -c:a libmp3lame -b:a 192k -y "$mp3.part.mp3"
  mv "$mp3.part.mp3" "$mp3"
fi

best_ns=
for _ in 1 2 3; do
  t0=$(date +%s%N)
  ffmpeg -v error -i "$mp3" -f null -
  t1=$(date +%s%N)
  ns=$((t1 - t0))
  if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
done

json="$data/detect-bench.json"
"$build/bench/bench_detect" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >"$data/detect-bench.log" 2>&1

python3 - "$json" "$best_ns" "$secs" "$scale" <<'PY'
import json, sys
report, best_ns, secs, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
runs = json.load(open(report))["benchmarks"]
median = next(b for b in runs if b.get("aggregate_name") == "median")
units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
detect_s = median["real_time"] * units[median["time_unit"]]
decode_s = best_ns * 1e-9 * scale
print(f"detection over 864000 blocks (12 h at 44.1 kHz): {detect_s * 1e3:.3f} ms "
      f"(median of 5; {int(median['silences'])} silences, {int(median['splits'])} splits)")
print(f"ffmpeg decode of 12 h of MP3: {decode_s:.1f} s "
      f"(a {secs // 60}-minute file decoded in {best_ns * 1e-9:.2f} s, best of 3, scaled by {scale})")
ratio = detect_s / decode_s
print(f"ratio detection / decode: 1/{1 / ratio:.0f} ({ratio:.2e}); goal below 1/1000: "
      + ("met" if ratio < 1e-3 else "NOT met"))
PY
