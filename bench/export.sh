#!/usr/bin/env bash
# Track export of a 1-hour 320 kbit/s MP3 as 12 tracks against the reference tools on the same
# file in the same run (best wall-clock time of a few runs on each side, every run into an empty
# folder):
#   FLAC export        vs  ffmpeg decode | flac -b 4096 -m -l 10 -q 15 -A tukey(4e-1) -r 5   (goal <= 1.3)
#   MP3 V2 export      vs  ffmpeg decode | lame -V2 -q2                                     (goal <= 1.15)
#   byte copies        vs  cp of the whole file                                             (goal <= 3)
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
file="$data/export-1h-320k.mp3"
out="$data/export-out"
encode_runs=${KORVANTA_BENCH_ENCODE_RUNS:-2}
copy_runs=${KORVANTA_BENCH_COPY_RUNS:-5}

source "$(dirname "$0")/common.sh"
noise_mp3 "$file" 6

# Best wall-clock seconds of a shell command over N runs, each after emptying $out.
best_of_fresh() {
  python3 - "$1" "$out" "$2" <<'PY'
import shutil, subprocess, sys, time, os
runs, out, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3]
best = None
for _ in range(runs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t = time.perf_counter()
    subprocess.run(["bash", "-c", "set -o pipefail; " + cmd], check=True, stdout=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None else min(best, d)
shutil.rmtree(out, ignore_errors=True)
print(f"{best:.4f}")
PY
}

ours() { bench_best_of "$1" "$out" "$build/bench/bench_export" "$2" "$file"; }

decode="ffmpeg -nostdin -v error -i '$file'"
raw="--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100"
flac_ref=$(best_of_fresh "$encode_runs" "$decode -f s16le - | flac -s -f $raw -b 4096 -m -l 10 -q 15 \
  -A 'tukey(4e-1)' -r 5 --no-padding --no-seektable -o '$out/all.flac' -")
flac_ours=$(ours "$encode_runs" export_flac)
mp3_ref=$(best_of_fresh "$encode_runs" "$decode -f wav - | lame --quiet -V2 -q2 - '$out/all.mp3'")
mp3_ours=$(ours "$encode_runs" export_mp3_v2)
cp_ref=$(best_of_fresh "$copy_runs" "cp '$file' '$out/copy.mp3'")
copy_ours=$(ours "$copy_runs" export_copy)

ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
echo "file: $file ($(du -h "$file" | cut -f1)), 12 tracks"
printf '%-20s %9s s   reference %9s s   ratio %s (goal %s)\n' \
  "FLAC export" "$flac_ours" "$flac_ref" "$(ratio "$flac_ours" "$flac_ref")" "1.3" \
  "MP3 V2 export" "$mp3_ours" "$mp3_ref" "$(ratio "$mp3_ours" "$mp3_ref")" "1.15" \
  "byte copies" "$copy_ours" "$cp_ref" "$(ratio "$copy_ours" "$cp_ref")" "3"
