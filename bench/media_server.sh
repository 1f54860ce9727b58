#!/usr/bin/env bash
# The local media server against pread on the same ranges, in the same program and run: 32
# keep-alive clients each fetch 64 random 1 MiB ranges of a 1 GiB file (generated once, random
# bytes) through the server, then 32 threads read the same ranges with pread. Best of 3 on each
# side; goal: the server within 4 times pread's time, with no failed or short answer.
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}
file="$data/media-1g.bin"
if [ ! -f "$file" ]; then
  echo "making $file (1 GiB of random bytes)" >&2
  head -c $((1 << 30)) /dev/urandom > "$file.part"
  mv "$file.part" "$file"
fi
"$build/bench/bench_media_server" "$file" 32 64 $((1 << 20)) 3
