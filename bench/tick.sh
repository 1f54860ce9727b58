#!/usr/bin/env bash
# The heartbeat's cost: App::tick plus a flush of the mounted Root (App and Root in a Dom on a
# MemoryBridge), with a 2-hour recording of detected tracks (its marks, bars and track list drawn)
# playing through the player's far end (16 ms further each tick), median and 95th percentile of
# $TICKS ticks against the budget of a median under 1 ms, with the slowest tick that moved the
# view; the tick that enters another part (the playhead across a split, forth and back); and the
# idle tick plus flush, with the cell writes and batches it made (goal: none).
set -euo pipefail
build=${KORVANTA_BUILD:-build}
ticks=${TICKS:-10000}
read -r play_med play_p95 jumps jump_max play_batches tracks part_med part_p95 idle_med idle_p95 writes batches < <("$build/bench/bench_tick" "$ticks")
echo "tick + flush while playing, $ticks ticks over $tracks tracks: median ${play_med} us, p95 ${play_p95} us, ${play_batches} batches; ${jumps} view jumps, the slowest ${jump_max} us"
echo "tick + flush entering another part, 400 ticks: median ${part_med} us, p95 ${part_p95} us"
echo "idle tick + flush, $ticks ticks: median ${idle_med} us, p95 ${idle_p95} us, ${writes} cell writes, ${batches} batches"
python3 -c "import sys; m = float(sys.argv[1]); print('budget: median %.1f us of 1000 us: %s' % (m, 'met' if m < 1000 else 'MISSED'))" "$play_med"
