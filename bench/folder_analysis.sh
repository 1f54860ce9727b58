#!/usr/bin/env bash
# A folder of $RECORDINGS (default 1000) short recordings (12 s MP3s with two silences) opened by
# the App with the real scan thread and the Root on the GLib main loop, the analysis caches empty
# as on the first opening: how often the cut list is written while the folder is analysed (and
# the process's fsync calls), and the wait of a key that arrives every 37 ms meanwhile, from its
# arrival to the end of its handling and flush. $RUNS runs (default 3), each with the load average
# read just before it. Goal: the longest wait under 100 ms; the cut list written at most once per
# 400 ms while analyses finish. There is no reference tool.
set -euo pipefail
recordings=${RECORDINGS:-1000}
runs=${RUNS:-3}
data="$KORVANTA_BENCH_DATA/folder_analysis"
folder="$data/$recordings recordings"
last=$(printf '%s/recording %04d.mp3' "$folder" "$recordings")
if [ ! -f "$last" ]; then
  echo "making $folder (once)" >&2
  rm -rf "$folder" "$data/parts" && mkdir -p "$folder" "$data/parts"
  sox -n -r 44100 -c 1 -b 16 "$data/parts/sound.wav" synth 3 pinknoise vol 0.3
  sox -n -r 44100 -c 1 -b 16 "$data/parts/quiet.wav" trim 0 2
  sox "$data/parts/sound.wav" "$data/parts/quiet.wav" "$data/parts/sound.wav" \
    "$data/parts/quiet.wav" "$data/parts/sound.wav" "$data/parts/one.wav"
  lame --quiet -b 64 "$data/parts/one.wav" "$data/parts/one.mp3"
  for i in $(seq 1 "$recordings"); do
    cp "$data/parts/one.mp3" "$(printf '%s/recording %04d.mp3' "$folder" "$i")"
  done
  rm -rf "$data/parts"
fi
for run in $(seq "$runs"); do
  rm -f "$folder/korvanta.cutlist.json"
  caches=$(mktemp -d)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  # Waits for the program's end: its scan thread may still write caches after the figures.
  figures=$(XDG_DATA_HOME="$caches" "$KORVANTA_BUILD/bench/bench_folder_analysis" "$folder")
  read -r n analysed_ms writes fsyncs keys key_med key_p95 key_max bytes <<<"$figures"
  rm -rf "$caches"
  python3 - "$run" "$load" "$n" "$analysed_ms" "$writes" "$fsyncs" "$keys" "$key_med" "$key_p95" \
    "$key_max" "$bytes" <<'PY'
import sys
run, load = sys.argv[1:3]
n, analysed_ms, writes, fsyncs, keys, med, p95, top, size = map(int, sys.argv[3:])
print(f"run {run} (load average {load}): {n} recordings analysed in {analysed_ms / 1000:.1f} s; "
      f"the cut list ({size / 1000:.0f} kB at the end) written {writes} times, "
      f"{fsyncs} fsyncs in all; {keys} keys waited median {med / 1000:.1f} ms, "
      f"p95 {p95 / 1000:.1f} ms, longest {top / 1000:.1f} ms (goal < 100 ms: "
      + ("met" if top < 100_000 else "NOT met") + ")")
PY
done
