#!/usr/bin/env bash
# Start-up: from the start of the process to the web view having applied the batch that shows
# the rows of a folder of 100 recordings given on the command line, as noted by a build of the
# entry point for this benchmark (bench_startup_app, which then closes its window). The median of
# 5 starts under Xvfb, each with a fresh HOME (the web view's data and the caches made anew), and
# of 5 starts that share one HOME. Budget: under 1 s. There is no reference tool.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${KORVANTA_BUILD:-$root/build}
data=${KORVANTA_BENCH_DATA:-$root/build/bench-data}/startup
runs=${RUNS:-5}
folder="$data/100 recordings"
if [ ! -f "$folder/track 100.wav" ]; then
  rm -rf "$folder" && mkdir -p "$folder"
  sox -n -r 44100 -c 2 -b 16 "$data/one.wav" synth 2 pinknoise vol 0.3
  for i in $(seq -w 1 100); do cp "$data/one.wav" "$folder/track $i.wav"; done
fi

# Runs inside one private display: one line per start, the milliseconds from the start of the
# process to each stage that the program notes ("main=12 gtk=40 ... rows-shown=700").
cat > "$data/starts.sh" <<'SH'
set -euo pipefail
app=$1 folder=$2 runs=$3 kept=$4
for _ in $(seq "$runs"); do
  if [ "$kept" = fresh ]; then home=$(mktemp -d); else home=$kept; fi
  start=$(date +%s%N)
  stages=$(HOME="$home" timeout 60 "$app" "$folder" 2>/dev/null | sed -n 's/^stage //p')
  [ "$kept" = fresh ] && rm -rf "$home"
  grep -q '^rows-shown ' <<<"$stages" || { echo "no rows shown" >&2; exit 1; }
  line=
  while read -r name ns; do line+="$name=$(( (ns - start) / 1000000 )) "; done <<<"$stages"
  echo "$line"
done
SH
series() {
  "$root/tests/ui_host/run_desktop" bash "$data/starts.sh" "$build/bench/bench_startup_app" \
    "$folder" "$runs" "$1" 2>/dev/null | grep '^main='  # the session bus prints too
}
fresh=$(series fresh)
rm -rf "$data/home" && mkdir -p "$data/home"
kept=$(series "$data/home")
python3 - "$fresh" "$kept" <<'PY'
import statistics, sys
for name, text in (("a fresh HOME each start", sys.argv[1]), ("one HOME for every start", sys.argv[2])):
    starts = [dict(kv.split("=") for kv in line.split()) for line in text.splitlines()]
    total = [int(s["rows-shown"]) for s in starts]
    stages = ", ".join(f"{k} {statistics.median(int(s[k]) for s in starts):.0f}"
                       for k in starts[0] if k != "rows-shown")
    print(f"start-up to 100 rows shown, {name}: median {statistics.median(total):.0f} ms "
          f"(budget < 1000 ms); starts {' '.join(map(str, total))} ms; "
          f"median ms from process start to: {stages}")
PY
