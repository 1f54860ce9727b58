#!/usr/bin/env bash
# The one-pass scan against a plain decode of the same file by ffmpeg, in the same run (best of 3
# wall-clock times on each side):
#   scan of a 2-hour 320 kbit/s MP3   vs  ffmpeg -v error -flags2 +skip_manual -threads 1 -i FILE -f null -   (goal <= 1.3)
#   scan of a 2-hour 16-bit WAV       vs  the same ffmpeg run on the WAV (for information)
# the peak memory of a scan (/usr/bin/time -v): how much more a 2-hour scan needs than a 10-second
# one, beside how much larger its Scan is (goal: a few MB more at most), and the time of a
# scan-cache hit of the 2-hour MP3 (goal < 50 ms).
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
runs=3
source "$(dirname "$0")/common.sh"
mp3=$(bench_recording mp3)
wav=$(bench_recording wav)
short_mp3="$data/mp3-10s-320k.mp3"
short_wav="$data/wav-10s-16bit.wav"
[ -f "$short_mp3" ] || head -c 400000 "$mp3" > "$short_mp3"
[ -f "$short_wav" ] || sox -R "$wav" "$short_wav" trim 0 10

# The cache folder of the hit: inside the bench data, never the user's.
export XDG_DATA_HOME="$data/scan-bench-cache"
export KORVANTA_BENCH_MP3="$mp3" KORVANTA_BENCH_WAV="$wav"
bench="$build/bench/bench_scan"

ffmpeg_args=(-nostdin -v error -flags2 +skip_manual -threads 1)
ff_mp3=$(best_of ffmpeg "${ffmpeg_args[@]}" -i "$mp3" -f null -)
ff_wav=$(best_of ffmpeg "${ffmpeg_args[@]}" -i "$wav" -f null -)

python3 - "$runs" "$bench" "$mp3" "$wav" "$short_mp3" "$short_wav" "$data/scan-bench.json" \
  "$ff_mp3" "$ff_wav" <<'PY'
import json, os, re, subprocess, sys
runs, (bench, mp3, wav, short_mp3, short_wav, out) = int(sys.argv[1]), sys.argv[2:8]
ff_mp3, ff_wav = float(sys.argv[8]), float(sys.argv[9])

subprocess.run([bench, "--benchmark_filter=^(scan_mp3|scan_wav|cache_hit)/",
                f"--benchmark_repetitions={runs}", "--benchmark_format=json",
                f"--benchmark_out={out}", "--benchmark_out_format=json"],
               check=True, stdout=subprocess.DEVNULL)
results = json.load(open(out))["benchmarks"]
def ours(name):
    rs = [b for b in results if b["run_name"].split("/")[0] == name and b.get("run_type") == "iteration"]
    if not rs or any(b.get("error_occurred") for b in rs):
        sys.exit(f"benchmark {name} failed")
    return min(b["real_time"] for b in rs) / 1000, rs[0]

# One benchmark alone in a fresh process: its JSON record and the process's peak resident
# memory (KiB).
def alone(name, env):
    r = subprocess.run(["/usr/bin/time", "-v", bench, f"--benchmark_filter=^{name}/",
                        "--benchmark_repetitions=1", "--benchmark_format=json"],
                       check=True, capture_output=True, text=True, env=dict(os.environ, **env))
    record = json.loads(r.stdout)["benchmarks"][0]
    if record.get("error_occurred"):
        sys.exit(f"benchmark {name} failed: {record.get('error_message')}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    return record, rss

# Peak resident memory (KiB) of one scan of `path`, and the bytes of its Scan.
def scan_memory(name, var, path):
    record, rss = alone(name, {var: path})
    return rss, record["scan_bytes"]

scan_mp3, _ = ours("scan_mp3")
scan_wav, _ = ours("scan_wav")
hit, _ = ours("cache_hit")
print(f"files: {mp3}, {wav}")
print(f"{'scan of the MP3':22} {scan_mp3:9.3f} s   ffmpeg {ff_mp3:8.3f} s   ratio {scan_mp3 / ff_mp3:.3f}")
print(f"{'scan of the WAV':22} {scan_wav:9.3f} s   ffmpeg {ff_wav:8.3f} s   ratio {scan_wav / ff_wav:.3f}")
first = min(alone("first_hit", {})[0]["real_time"] for _ in range(runs))
print(f"{'cache hit (MP3 scan)':22} {hit * 1000:9.2f} ms  (best of {runs} x 10 hits in one process)")
print(f"{'first hit of a process':22} {first:9.2f} ms  (best of {runs} fresh processes)")
for name, var, long, short in (("scan_mp3", "KORVANTA_BENCH_MP3", mp3, short_mp3),
                               ("scan_wav", "KORVANTA_BENCH_WAV", wav, short_wav)):
    rss, size = scan_memory(name, var, long)
    rss0, size0 = scan_memory(name, var, short)
    grew, scan_grew = (rss - rss0) / 1024, (size - size0) / 2**20
    print(f"peak memory of {name}: {rss / 1024:.1f} MiB for 2 h, {rss0 / 1024:.1f} MiB for 10 s: "
          f"{grew:.1f} MiB more for a Scan {scan_grew:.1f} MiB larger ({grew - scan_grew:+.1f} MiB)")
PY
