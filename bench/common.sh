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
