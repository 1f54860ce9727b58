#!/usr/bin/env bash
# The export thread against the track export it runs: a 2-hour 320 kbit/s MP3 as 12 tracks, one
# job through the thread timed from its send to its Exported status, against one export_tracks
# call for the same tracks, in the same run (rounds alternate the two sides and which of them goes
# first: on a virtual machine the copy of the written data into the page cache was seen to take
# twenty times longer in some processes than in others, often in every other one, and with a
# fixed order one side kept drawing the slow ones; best wall-clock time of each, every run a
# fresh process into an empty folder):
#   FLAC, MP3 V2, byte copies      worker / direct      (goal <= 1.05 each)
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
out="$data/export-worker-out"
encode_runs=${KORVANTA_BENCH_ENCODE_RUNS:-2}
copy_runs=${KORVANTA_BENCH_COPY_RUNS:-5}

source "$(dirname "$0")/common.sh"
file=$(bench_recording mp3)
exe="$build/bench/bench_export_worker"

# "worker direct": the best seconds of each side over N alternating rounds, the worker first in
# the odd rounds and second in the even ones.
pair() {
  local runs=$1 name=$2 w d bw="" bd="" round
  for round in $(seq "$runs"); do
    if ((round % 2)); then
      w=$(bench_best_of 1 "$out" "$exe" "worker_$name" "$file")
      d=$(bench_best_of 1 "$out" "$exe" "direct_$name" "$file")
    else
      d=$(bench_best_of 1 "$out" "$exe" "direct_$name" "$file")
      w=$(bench_best_of 1 "$out" "$exe" "worker_$name" "$file")
    fi
    bw=$(python3 -c "print(min(x for x in [$w, ${bw:-$w}]))")
    bd=$(python3 -c "print(min(x for x in [$d, ${bd:-$d}]))")
  done
  echo "$bw $bd"
}

echo "file: $file ($(du -h "$file" | cut -f1)), 12 tracks"
for spec in "FLAC:flac:$encode_runs" "MP3 V2:mp3_v2:$encode_runs" "byte copies:copy:$copy_runs"; do
  IFS=: read -r label name runs <<<"$spec"
  read -r w d <<<"$(pair "$runs" "$name")"
  printf '%-12s worker %9s s   direct %9s s   ratio %s (goal 1.05)\n' \
    "$label" "$w" "$d" "$(python3 -c "print(f'{$w / $d:.3f}')")"
done
