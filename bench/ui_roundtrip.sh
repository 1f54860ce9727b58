#!/usr/bin/env bash
# The round trip from a page event to the applied patch, in both bridges, over 1000 events of the
# test application (tests/ui_host/): headless Chromium over the loopback WebSocket, and the
# desktop window's WebKitGTK view under Xvfb. Goals: median under 5 ms, 95th percentile under
# 16 ms (one frame). There is no reference tool; the figures stand against the goals.
#
# Xvfb has no GPU. WebKitGTK's default DMA-BUF renderer then draws every frame with Mesa's
# software GL, which makes some round trips wait tens of milliseconds for a frame to finish; that
# measures the software renderer rather than the bridge. The desktop is therefore measured twice:
# with WebKit's shared-memory renderer (WEBKIT_DISABLE_DMABUF_RENDERER=1), the figure for the
# bridge, and with the default renderer, for comparison.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
hosts="$KORVANTA_BUILD/tests/ui_host"
n="${KORVANTA_ROUNDTRIP_EVENTS:-1000}"
"$root/tests/browser/install" >/dev/null
browser=$(KORVANTA_UI_HOST="$hosts/korvanta_ui_host" node "$root/bench/ui_roundtrip.mjs" "$n")
desktop() {
  # The driver's result is the last line; the session bus may print before it.
  "$root/tests/ui_host/run_desktop" "$hosts/korvanta_desktop_host" bench \
    "$KORVANTA_BENCH_DATA/desktop-data" "$root/bench/ui_roundtrip_driver.js" "$n" 2>/dev/null |
    tail -n 1
}
shm=$(WEBKIT_DISABLE_DMABUF_RENDERER=1 desktop)
dmabuf=$(desktop)
python3 - "$browser" "$shm" "$dmabuf" <<'PY'
import json, sys
for name, text in (("browser (Chromium, loopback WebSocket)", sys.argv[1]),
                   ("desktop (WebKitGTK, message handler)", sys.argv[2]),
                   ("desktop, default renderer on software GL", sys.argv[3])):
    r = json.loads(text)
    print(f"{name}: {r['events']} events, median {r['median_ms']:.2f} ms (goal < 5), "
          f"p95 {r['p95_ms']:.2f} ms (goal < 16), mean {r['mean_ms']:.3f} ms, "
          f"max {r['max_ms']:.2f} ms, page clock step {r['resolution_ms'] * 1000:.0f} us")
PY
