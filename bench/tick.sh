#!/usr/bin/env bash
# The heartbeat's cost: App::tick plus a flush of the mounted Root (App and Root in a Dom on a
# MemoryBridge), with a 2-hour recording playing through the player's far end (16 ms further each
# tick), median and 95th percentile of $TICKS ticks against the budget of a median under 1 ms;
# beside it the idle tick plus flush, with the cell writes and batches it made (goal: none).
set -euo pipefail
build=${KORVANTA_BUILD:-build}
ticks=${TICKS:-10000}
read -r play_med play_p95 jumps play_batches idle_med idle_p95 writes batches < <("$build/bench/bench_tick" "$ticks")
echo "tick + flush while playing, $ticks ticks: median ${play_med} us, p95 ${play_p95} us, ${jumps} view jumps, ${play_batches} batches"
echo "idle tick + flush, $ticks ticks: median ${idle_med} us, p95 ${idle_p95} us, ${writes} cell writes, ${batches} batches"
python3 -c "import sys; m = float(sys.argv[1]); print('budget: median %.1f us of 1000 us: %s' % (m, 'met' if m < 1000 else 'MISSED'))" "$play_med"
