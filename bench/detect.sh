#!/usr/bin/env bash
# Re-detection must feel instant on any recording: silence detection plus split suggestion over
# the envelope of a 12-hour recording against a plain decode of 12 hours of 44.1 kHz stereo MP3
# by ffmpeg, in the same run. Goal: detection below 1/1000 of the decode time. The decode is
# common.sh's reference: a 30-minute file, scaled by 24; the output says so.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${KORVANTA_BUILD:-build}
mkdir -p "${KORVANTA_BENCH_DATA:-build/bench-data}"
against_decode detection \
  "detection over 864000 blocks (12 h at 44.1 kHz): {ms:.3f} ms (median of 5; {silences:.0f} silences, {splits:.0f} splits)" \
  "$build/bench/bench_detect"
