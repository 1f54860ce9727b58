#!/usr/bin/env bash
# Installing ffmpeg from a 150 MB tar.xz on the loopback release host (tests/fakes/release_host.py)
# against the reference tools on the same file in the same run: curl -s -o, then sha256sum, then
# tar -xJf (best wall-clock time of a few runs on each side, each into an empty folder; the goal
# is a ratio of at most 1.2). Then the peak memory of our install beside that of a small archive's
# install: the body streams, so the two stay within a few MiB of each other.
set -euo pipefail
build=${KORVANTA_BUILD:?run through bench/run}
data=${KORVANTA_BENCH_DATA:?run through bench/run}/tools
runs=${KORVANTA_BENCH_TOOLS_RUNS:-3}
base=/yt-dlp/FFmpeg-Builds/releases/latest/download
name=ffmpeg-master-latest-linux64-gpl.tar.xz
source "$(dirname "$0")/common.sh"

# An archive of SIZE MiB of noise as .../bin/ffmpeg, made once (xz cannot shrink noise, so the
# archive is as large as the program).
archive() {
  local file=$1 mib=$2
  [ -f "$file" ] && return 0
  echo "making $file ($mib MiB)" >&2
  local stage="$file.stage"
  rm -rf "$stage" && mkdir -p "$stage/ffmpeg-master-latest-linux64-gpl/bin"
  head -c "$((mib * 1024 * 1024))" /dev/urandom > "$stage/ffmpeg-master-latest-linux64-gpl/bin/ffmpeg"
  (cd "$stage" && XZ_OPT=-0 tar -cJf archive.tar.xz ffmpeg-master-latest-linux64-gpl)
  mv "$stage/archive.tar.xz" "$file"
  rm -rf "$stage"
}
mkdir -p "$data"
archive "$data/large.tar.xz" 150
archive "$data/small.tar.xz" 1

# Serves one archive as the ffmpeg asset with its checksum list.
serve() {
  local www="$data/host/www$base"
  mkdir -p "$www"
  ln -f "$1" "$www/$name"
  echo "$(sha256sum "$1" | cut -c1-64)  $name" > "$www/checksums.sha256"
}

mkdir -p "$data/host"
rm -f "$data/host/port"  # a stale port from an earlier run must not be read as this host's
python3 "$(dirname "$0")/../tests/fakes/release_host.py" "$data/host" > "$data/host/port" &
host_pid=$!
trap 'kill $host_pid 2>/dev/null; rm -rf "$data/ours" "$data/ref"' EXIT
for _ in $(seq 300); do [ -s "$data/host/port" ] && break; sleep 0.1; done
host="https://127.0.0.1:$(head -n1 "$data/host/port")"
ca="$data/host/cert.pem"

ours_cmd="rm -rf '$data/ours' && '$build/bench/bench_tools' '$host' '$ca' '$data/ours'"
ref_cmd="rm -rf '$data/ref' && mkdir -p '$data/ref/out' && \
curl -s --cacert '$ca' -o '$data/ref/$name' '$host$base/$name' && \
sha256sum '$data/ref/$name' >/dev/null && tar -xJf '$data/ref/$name' -C '$data/ref/out'"

serve "$data/large.tar.xz"
size=$(stat -c %s "$data/large.tar.xz")
ours=$(runs=$runs best_of bash -c "$ours_cmd")
theirs=$(runs=$runs best_of bash -c "$ref_cmd")
peak_large=$(bash -c "rm -rf '$data/ours'; /usr/bin/time -f %M '$build/bench/bench_tools' '$host' '$ca' '$data/ours' 2>&1 >/dev/null | tail -n1")
serve "$data/small.tar.xz"
peak_small=$(bash -c "rm -rf '$data/ours'; /usr/bin/time -f %M '$build/bench/bench_tools' '$host' '$ca' '$data/ours' 2>&1 >/dev/null | tail -n1")

echo "ffmpeg install from a $size-byte tar.xz on loopback HTTPS, best of $runs"
echo "korvanta (checksums, download + SHA-256, unpack, install): ${ours} s"
echo "curl -s -o, sha256sum, tar -xJf: ${theirs} s"
python3 -c "import sys; print('ratio korvanta / reference: %.3f (goal: at most 1.2)' % (float(sys.argv[1]) / float(sys.argv[2])))" "$ours" "$theirs"
echo "peak memory: $peak_large KiB for the 150 MiB archive, $peak_small KiB for a 1 MiB one ($(( (peak_large - peak_small) / 1024 )) MiB apart)"
