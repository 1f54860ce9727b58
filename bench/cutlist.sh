#!/usr/bin/env bash
# Loading and saving a cut list of about 10 MB: Korvanta against python3's json module, in the
# same run on the same file. Both read the file, parse it, write it back pretty-printed (two-space
# indentation) to a temporary file, flush it to disk and rename it over the original; each prints
# the median of its rounds. Prints both times and the ratio Korvanta / python.
set -euo pipefail
build=${KORVANTA_BUILD:-build}
data=${KORVANTA_BENCH_DATA:-build/bench-data}/cutlist
runs=${RUNS:-9}
mkdir -p "$data/korvanta" "$data/python"
ours=$("$build/bench/bench_cutlist" "$data/korvanta" "$runs")
cp "$data/korvanta/korvanta.cutlist.json" "$data/python/korvanta.cutlist.json"
size=$(stat -c %s "$data/korvanta/korvanta.cutlist.json")
theirs=$(python3 - "$data/python" "$runs" <<'PY'
import json, os, sys, time
folder, runs = sys.argv[1], int(sys.argv[2])
path = os.path.join(folder, "korvanta.cutlist.json")
tmp = os.path.join(folder, ".korvanta.cutlist.json.tmp")
times = []
for _ in range(runs):
    t0 = time.perf_counter()
    with open(path, "rb") as f:
        doc = json.loads(f.read())
    text = json.dumps(doc, indent=2, ensure_ascii=False).encode()
    with open(tmp, "wb") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
    times.append(time.perf_counter() - t0)
times.sort()
print("%.6f" % times[len(times) // 2])
PY
)
echo "cut list of $size bytes, median of $runs load + save rounds"
echo "korvanta: ${ours} s"
echo "python3 json: ${theirs} s"
python3 -c "import sys; print('ratio korvanta / python: %.3f (goal: at most 0.5)' % (float(sys.argv[1]) / float(sys.argv[2])))" "$ours" "$theirs"
