// The waveform stacks in headless Chromium through the Root host (tests/ui_host/root_host.cpp):
// a Ready recording of 100 s at 1000 Hz with two splits; presses, drags, hovering and the wheel
// of a real mouse, and what they did to the App.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { launchBrowser, openRootHost } from './support.mjs';

const RATE = 1000;
const FRAMES = 100000;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function open(t, viewport = { width: 1400, height: 800 }) {
  const { page, host, music } =
    await openRootHost(t, browser, { prefix: 'korvanta-waves-', files: ['a.wav'], viewport });
  await page.waitForSelector('.queue .item.selected');
  await host.control({ do: 'scan', path: path.join(music, 'a.wav'),
                       ready: { rate: RATE, frames: FRAMES } });
  assert.deepEqual(await host.control({ do: 'splits', splits: [{ at: 30000 }, { at: 60000 }] }), { ok: true });
  await page.waitForSelector('.overview .marker', { state: 'attached' });
  return { page, host };
}

// Polls the host until pick(answer) equals `want`; fails with what it saw last.
async function untilHost(host, command, pick, want) {
  const deadline = Date.now() + 10000;
  let got;
  for (;;) {
    got = pick(await host.control(command));
    if (isDeepStrictEqual(got, want) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(got, want);
}

const box = (page, selector) => page.locator(selector).boundingBox();
// The page reports whole client pixels: every press goes to one.
const at = (b, fraction) => Math.round(b.x + b.width * fraction);
// The frame under client x in a layer showing [start, end) in `b`, as the layer computes it.
const frameAt = (b, x, start, end) =>
  start + Math.trunc(Math.min(Math.max((x - b.x) / b.width, 0), 1) * (end - start));

test('a press in the overview seeks there and centres the detail window', async (t) => {
  const { page, host } = await open(t);
  const b = await box(page, '.overview .seek-layer');
  const x = at(b, 0.3);
  await page.mouse.click(x, b.y + b.height / 2);
  const want = frameAt(b, x, 0, FRAMES);
  await untilHost(host, { do: 'state' }, (s) => s.position, want);
  assert.equal((await host.control({ do: 'waves' })).view_start, want - 10 * RATE);
  // The window box and both playheads show it.
  const detail = await box(page, '.detail .seek-layer');
  const playhead = await box(page, '.detail .playhead');
  assert.ok(Math.abs(playhead.x + 1 - (detail.x + detail.width / 2)) < 2);
  assert.ok(await page.locator('.overview .window').isVisible());

  // Scrubbing: moving with the button held keeps seeking.
  await page.mouse.move(at(b, 0.5), b.y + 5);
  await page.mouse.down();
  await page.mouse.move(at(b, 0.6), b.y + 5);
  await untilHost(host, { do: 'state' }, (s) => s.position, frameAt(b, at(b, 0.6), 0, FRAMES));
  await page.mouse.up();
});

test('a press near a marker drags it as one undo step, one farther away seeks', async (t) => {
  const { page, host } = await open(t);
  // A detail window of 20 s around 30 s has the first split near its middle.
  const o = await box(page, '.overview .seek-layer');
  const pressed = frameAt(o, at(o, 0.3), 0, FRAMES);
  await page.mouse.click(at(o, 0.3), o.y + 5);
  const start = pressed - 10 * RATE;
  const end = start + 20 * RATE;
  await untilHost(host, { do: 'waves' }, (w) => w.view_start, start);
  await page.waitForSelector('.detail .marker');
  const d = await box(page, '.detail .seek-layer');
  // Drawn 1 px left of its place, 2 px wide.
  const marker = Math.round((await box(page, '.detail .marker')).x + 1);
  const y = d.y + d.height / 2;

  // Hovering the marker turns the cursor into the grab cursor.
  await page.mouse.move(marker + 2, y);
  await page.waitForSelector('.detail .seek-layer.grab');
  assert.equal(await page.locator('.detail .seek-layer').evaluate((e) => getComputedStyle(e).cursor),
               'ew-resize');

  await page.mouse.down();
  await page.mouse.move(marker + 60, y);
  await page.mouse.move(marker + 120, y);
  await page.mouse.up();
  const moved = frameAt(d, marker + 120, start, end);
  await untilHost(host, { do: 'waves' }, (w) => [w.splits, w.drag, w.undo],
                  [[moved, 60000], false, 1]);

  // Far from any marker a press seeks; the cursor is the plain one again.
  const far = marker + 300;
  await page.mouse.click(far, y);
  await untilHost(host, { do: 'state' }, (s) => s.position, frameAt(d, far, start, end));
  assert.deepEqual((await host.control({ do: 'waves' })).splits, [moved, 60000]);
  await page.waitForSelector('.detail .seek-layer:not(.grab)');
});

test('the wheel scrolls the window and Ctrl+wheel zooms it', async (t) => {
  const { page, host } = await open(t);
  const o = await box(page, '.overview .seek-layer');
  const pressed = frameAt(o, at(o, 0.5), 0, FRAMES);
  await page.mouse.click(at(o, 0.5), o.y + 5);
  await untilHost(host, { do: 'waves' }, (w) => w.view_start, pressed - 10 * RATE);
  const d = await box(page, '.detail .seek-layer');
  await page.mouse.move(d.x + d.width / 2, d.y + d.height / 2);
  await page.mouse.wheel(0, 100);
  const step = Math.trunc(100 / d.width * 20 * RATE);
  await untilHost(host, { do: 'waves' }, (w) => w.view_start, pressed - 10 * RATE + step);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Control');
  await untilHost(host, { do: 'waves' }, (w) => w.span, 25);
});

test('after a resize a press still lands on the frame under it', async (t) => {
  const { page, host } = await open(t);
  await page.setViewportSize({ width: 900, height: 700 });
  const o = await box(page, '.overview .seek-layer');
  const x = at(o, 0.75);
  const want = frameAt(o, x, 0, FRAMES);
  // The new box arrives with the answer to the query that the resize sends: press until a press
  // maps by it.
  const deadline = Date.now() + 10000;
  let got;
  do {
    await page.mouse.click(x, o.y + 5);
    got = (await host.control({ do: 'state' })).position;
  } while (got !== want && Date.now() < deadline);
  assert.equal(got, want);
});
