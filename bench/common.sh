# Shared by the benchmark scripts: sourced, not run.

# Best wall-clock seconds of a command over $runs runs (default 3).
best_of() {
  python3 - "${runs:-3}" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None else min(best, d)
print(f"{best:.4f}")
PY
}

# A long 44.1 kHz stereo 320 kbit/s MP3 of noise, made once:
#   noise_mp3 FILE COPIES    10 minutes of noise with a slow tremolo encoded once, COPIES copies
#                            of its frames one after another (COPIES x 10 minutes)
noise_mp3() {
  local file=$1 copies=$2
  [ -f "$file" ] && return 0
  echo "making $file (10 min of noise encoded once, $copies copies of its frames)" >&2
  local tmp="$file.tmp"
  rm -rf "$tmp" && mkdir -p "$tmp"
  sox -R -n -r 44100 -c 2 -b 16 "$tmp/part.wav" synth 600 pinknoise tremolo 0.5 3 vol 0.5
  lame --quiet -t -b 320 "$tmp/part.wav" "$tmp/part.mp3"   # -t: no Info frame between the copies
  for _ in $(seq "$copies"); do cat "$tmp/part.mp3"; done > "$file.part"
  mv "$file.part" "$file"
  rm -rf "$tmp"
}

# The 2-hour test recordings in $KORVANTA_BENCH_DATA, made once from 10 minutes of pink noise:
# mp3-2h-320k.mp3 (the noise encoded at 320 kbit/s, its frames 12 times over) and
# wav-2h-16bit.wav (the noise 12 times over, 44.1 kHz stereo 16-bit). Prints each path.
bench_recording() {
  local kind=$1 data=${KORVANTA_BENCH_DATA:?run through bench/run}
  local mp3="$data/mp3-2h-320k.mp3" wav="$data/wav-2h-16bit.wav" tmp="$data/recording.tmp"
  local out; [ "$kind" = mp3 ] && out=$mp3 || out=$wav
  if [ "$kind" = mp3 ]; then
    noise_mp3 "$mp3" 12
  elif [ ! -f "$out" ]; then
    echo "making $out (10 min of noise, 12 times over)" >&2
    rm -rf "$tmp" && mkdir -p "$tmp"
    sox -R -n -r 44100 -c 2 -b 16 "$tmp/part.wav" synth 600 pinknoise tremolo 0.5 3 vol 0.5
    sox -R $(for _ in $(seq 12); do echo "$tmp/part.wav"; done) "$out.part.wav"
    mv "$out.part.wav" "$out"
    rm -rf "$tmp"
  fi
  echo "$out"
}

# Best seconds of one of our Google Benchmark programs over RUNS runs; each run is a fresh process
# with KORVANTA_BENCH_FILE=FILE and KORVANTA_BENCH_OUT=OUT, OUT emptied before it and removed
# after, timed by the benchmark itself:   bench_best_of RUNS OUT EXE NAME FILE
bench_best_of() {
  python3 - "$@" <<'PY'
import json, os, shutil, subprocess, sys
runs, out, exe, name, src = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
best = None
for _ in range(runs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ, KORVANTA_BENCH_FILE=src, KORVANTA_BENCH_OUT=out)
    res = subprocess.run([exe, "--benchmark_filter=^" + name + "/", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True)
    runs_ = [b for b in json.loads(res.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs_ or any(b.get("error_occurred") for b in runs_):
        sys.exit("benchmark %s failed: %s" % (name, runs_))
    d = runs_[0]["real_time"] / 1000
    best = d if best is None else min(best, d)
shutil.rmtree(out, ignore_errors=True)
print(f"{best:.4f}")
PY
}

# The decode reference of the detection benchmarks: ffmpeg decoding a 30-minute 44.1 kHz stereo
# MP3 of pink noise at 192 kbit/s (made once in $KORVANTA_BENCH_DATA), best of three. Prints the
# best time in nanoseconds; $decode_reference_scale times it stands for 12 hours, since decoding
# 12 hours on every run would take minutes.
decode_reference_secs=1800
decode_reference_scale=$((12 * 3600 / decode_reference_secs))
decode_reference_ns() {
  local data=${KORVANTA_BENCH_DATA:-build/bench-data}
  local mp3="$data/detect-pink-${decode_reference_secs}s.mp3" best_ns= t0 t1 ns
  mkdir -p "$data"
  if [ ! -s "$mp3" ]; then
    echo "making $mp3 (once)" >&2
    ffmpeg -v error -f lavfi -i "anoisesrc=d=${decode_reference_secs}:c=pink:r=44100:a=0.3" \
      -ac 2 -c:a libmp3lame -b:a 192k -y "$mp3.part.mp3"
    mv "$mp3.part.mp3" "$mp3"
  fi
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    ffmpeg -v error -i "$mp3" -f null -
    t1=$(date +%s%N)
    ns=$((t1 - t0))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}

# The report of a detection benchmark against the decode reference:
#   against_decode NAME LINE PROGRAM [ARGS...]
# runs the Google Benchmark PROGRAM (with ARGS) 5 times, prints LINE formatted with `ms` (the
# median wall time in milliseconds) and the median's counters by name ("{splits:.0f}"), then the
# decode reference scaled to 12 hours and the ratio NAME / decode against the goal of 1/1000.
against_decode() {
  local name=$1 line=$2 program=$3 best_ns
  shift 3
  local data=${KORVANTA_BENCH_DATA:-build/bench-data}
  local json="$data/$(basename "$program").json"
  best_ns=$(decode_reference_ns)
  "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json "$@" >"${json%.json}.log" 2>&1
  python3 - "$json" "$best_ns" "$decode_reference_secs" "$decode_reference_scale" "$name" \
    "$line" <<'PY'
import json, sys
report, best_ns, secs, scale, name, line = sys.argv[1:]
best_ns, secs, scale = int(best_ns), int(secs), int(scale)
runs = json.load(open(report))["benchmarks"]
median = next(b for b in runs if b.get("aggregate_name") == "median")
units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
took_s = median["real_time"] * units[median["time_unit"]]
decode_s = best_ns * 1e-9 * scale
print(line.format(ms=took_s * 1e3, **{k: v for k, v in median.items() if isinstance(v, float)}))
print(f"ffmpeg decode of 12 h of MP3: {decode_s:.1f} s "
      f"(a {secs // 60}-minute file decoded in {best_ns * 1e-9:.2f} s, best of 3, scaled by {scale})")
ratio = took_s / decode_s
print(f"ratio {name} / decode: 1/{1 / ratio:.0f} ({ratio:.2e}); goal below 1/1000: "
      + ("met" if ratio < 1e-3 else "NOT met"))
PY
}
