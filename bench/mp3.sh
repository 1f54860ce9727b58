#!/usr/bin/env bash
# The MP3 frame index and a full decode of a 2-hour 320 kbit/s MP3, each against FFmpeg's tools on
# the same file in the same run (best of 3 wall-clock times on each side):
#   index build            vs  ffprobe -count_packets (reads every frame of the file)
#   decode via FileSource  vs  ffmpeg -v error -flags2 +skip_manual -i FILE -f null -   (goal <= 1.1)
#   decode via Mp3Source   vs  the same ffmpeg run (for information)
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
runs=3
source "$(dirname "$0")/common.sh"
file=$(bench_recording mp3)

json="$data/mp3-bench.json"
KORVANTA_BENCH_FILE="$file" "$build/bench/bench_mp3" --benchmark_repetitions=$runs \
  --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
ours() {
  python3 - "$json" "$1" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b["run_name"].split("/")[0] == sys.argv[2] and b.get("run_type") == "iteration"]
if not runs or any(b.get("error_occurred") for b in runs):
    sys.exit("benchmark %s failed" % sys.argv[2])
print(f"{min(b['real_time'] for b in runs) / 1000:.4f}")
PY
}

probe=$(best_of ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
ffdec=$(best_of ffmpeg -nostdin -v error -flags2 +skip_manual -i "$file" -f null -)
index=$(ours index_build)
filesrc=$(ours decode_file_source)
mp3src=$(ours decode_mp3_source)

ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
echo "file: $file ($(du -h "$file" | cut -f1))"
printf '%-24s %9s s   reference %9s s   ratio %s\n' \
  "index build" "$index" "$probe" "$(ratio "$index" "$probe")" \
  "decode (FileSource)" "$filesrc" "$ffdec" "$(ratio "$filesrc" "$ffdec")" \
  "decode (Mp3Source)" "$mp3src" "$ffdec" "$(ratio "$mp3src" "$ffdec")"
