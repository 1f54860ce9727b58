#!/usr/bin/env bash
# Saving the App's cut list after one change against writing the same cut list directly, on the
# large cut list of bench/cutlist_data.hpp (1000 recordings), interleaved, median of $RUNS rounds
# each; printed beside bench_cutlist's load-and-save round of that list for scale.
set -euo pipefail
build=${KORVANTA_BUILD:-build}
data=${KORVANTA_BENCH_DATA:-build/bench-data}/app_state
runs=${RUNS:-9}
mkdir -p "$data"
read -r app plain < <("$build/bench/bench_app_state" "$data" "$runs")
round=$("$build/bench/bench_cutlist" "$data/round" "$runs")
size=$(stat -c %s "$data/plain/korvanta.cutlist.json")
echo "cut list of $size bytes, median of $runs interleaved rounds"
echo "App::save after one change: ${app} s"
echo "Cutlist::save: ${plain} s"
echo "load + save round (bench_cutlist): ${round} s"
python3 -c "import sys; print('ratio App::save / Cutlist::save: %.3f (goal: at most 1.1)' % (float(sys.argv[1]) / float(sys.argv[2])))" "$app" "$plain"
