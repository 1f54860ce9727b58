#!/usr/bin/env bash
# "Re-detect" must feel instant on any recording: App::redetect on a 12-hour recording (split
# suggestion, the merge with an edit of about 180 splits, silence detection, the undo step and the
# save of the cut list), median of 5, against common.sh's decode reference (ffmpeg decoding
# 12 hours of 44.1 kHz stereo MP3, from a 30-minute file scaled by 24) in the same run.
# Goal: below 1/1000 of the decode time.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${KORVANTA_BUILD:-build}
data=${KORVANTA_BENCH_DATA:-build/bench-data}
mkdir -p "$data/redetect"
against_decode redetect \
  "App::redetect on 12 h at 44.1 kHz: {ms:.3f} ms (median of 5; an edit of {before:.0f} splits becomes {splits:.0f}, {confirmed:.0f} Confirmed, with {silences:.0f} silences; a cut list of {bytes:.0f} bytes saved)" \
  "$build/bench/bench_redetect" "$data/redetect"
