// The waveform stacks in headless Chromium through the Root host (tests/ui_host/root_host.cpp):
// a Ready recording of 100 s at 1000 Hz with two splits; presses, drags, hovering and the wheel
// of a real mouse, and what they did to the App; and the batches the page's socket receives
// while the playhead moves.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hostUntil, launchBrowser, openRootHost, patience } from './support.mjs';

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
  await hostUntil(host, { do: 'state' }, (s) => s.position, want);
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
  await hostUntil(host, { do: 'state' }, (s) => s.position, frameAt(b, at(b, 0.6), 0, FRAMES));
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
  await hostUntil(host, { do: 'waves' }, (w) => w.view_start, start);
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
  await hostUntil(host, { do: 'waves' }, (w) => [w.splits, w.drag, w.undo],
                  [[moved, 60000], false, 1]);

  // Far from any marker a press seeks; the cursor is the plain one again.
  const far = marker + 300;
  await page.mouse.click(far, y);
  await hostUntil(host, { do: 'state' }, (s) => s.position, frameAt(d, far, start, end));
  assert.deepEqual((await host.control({ do: 'waves' })).splits, [moved, 60000]);
  await page.waitForSelector('.detail .seek-layer:not(.grab)');
});

test('the wheel scrolls the window and Ctrl+wheel zooms it', async (t) => {
  const { page, host } = await open(t);
  const o = await box(page, '.overview .seek-layer');
  const pressed = frameAt(o, at(o, 0.5), 0, FRAMES);
  await page.mouse.click(at(o, 0.5), o.y + 5);
  await hostUntil(host, { do: 'waves' }, (w) => w.view_start, pressed - 10 * RATE);
  const d = await box(page, '.detail .seek-layer');
  await page.mouse.move(d.x + d.width / 2, d.y + d.height / 2);
  await page.mouse.wheel(0, 100);
  const step = Math.trunc(100 / d.width * 20 * RATE);
  await hostUntil(host, { do: 'waves' }, (w) => w.view_start, pressed - 10 * RATE + step);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Control');
  await hostUntil(host, { do: 'waves' }, (w) => w.span, 25);
});

test('after a resize a press still lands on the frame under it', async (t) => {
  const { page, host } = await open(t);
  await page.setViewportSize({ width: 900, height: 700 });
  const o = await box(page, '.overview .seek-layer');
  const x = at(o, 0.75);
  const want = frameAt(o, x, 0, FRAMES);
  // The new box arrives with the answer to the query that the resize sends: press until a press
  // maps by it.
  const deadline = Date.now() + patience;
  let got;
  do {
    await page.mouse.click(x, o.y + 5);
    got = (await host.control({ do: 'state' })).position;
  } while (got !== want && Date.now() < deadline);
  assert.equal(got, want);
});

// The page's tree as the batches build it, just enough to say what an operation touched: each
// node's parent and class. `apply` names each operation of a batch as "OP CLASS[ NAME][ in
// STACK]": the first class word of the nearest element at or above its target that has one, the
// attribute's name, and the waveform stack it lies in; sorted.
function pageTree() {
  let nodes = new Map();
  const node = (id) => {
    if (!nodes.has(id)) nodes.set(id, { parent: null, cls: '' });
    return nodes.get(id);
  };
  const up = function* (id) {
    for (let n = nodes.get(id); n; n = nodes.get(n.parent)) yield n;
  };
  const classAbove = (id) => [...up(id)].find((n) => n.cls)?.cls.split(' ')[0] ?? '-';
  const stackOf = (id) =>
    [...up(id)].map((n) => n.cls.split(' ')[0]).find((w) => w === 'overview' || w === 'detail');
  return {
    apply(batch) {
      const { ops } = JSON.parse(batch);
      for (const [name, a, b, c] of ops) {
        if (name === 'reset') nodes = new Map();
        if (name === 'insert') node(b).parent = a;
        if (name === 'attr' && b === 'class') node(a).cls = c;
      }
      return ops.map(([name, ...args]) => {
        const target = name === 'insert' || name === 'rect' ? args[1] : args[0];
        if (name === 'reset' || name === 'eval' || target === undefined) return name;
        let line = `${name} ${classAbove(target)}`;
        if (['attr', 'unattr', 'prop', 'listen'].includes(name)) line += ` ${args[1]}`;
        const stack = stackOf(target);
        return stack ? `${line} in ${stack}` : line;
      }).sort();
    },
  };
}

test('while playing each batch holds the playheads and the time, and the focus as it moves', async (t) => {
  const { page, host } = await open(t);
  // Two splits inside the 20 s window at its start.
  const splits = [5000, 12000];
  assert.deepEqual(await host.control({ do: 'splits', splits: splits.map((at) => ({ at })) }),
                   { ok: true });
  // The frames of the page's socket from a reload on: the first is the whole tree.
  const frames = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(f.payload)));
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('.detail .marker').length === 2);
  // Until the page has had both queries of each pointer layer's box, one when the layer mounts
  // and one when it reports its first size; the page answers them at once, and the answers change
  // nothing on the page.
  const layers = await page.locator('.seek-layer').count();
  const queries = () => frames.join('').split('["rect",').length - 1;
  for (const deadline = Date.now() + patience; queries() < 2 * layers && Date.now() < deadline;)
    await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(queries(), 2 * layers, 'two box queries for each pointer layer');
  const tree = pageTree();
  for (const f of frames.splice(0)) tree.apply(f);

  // The batch that a control line causes, known by the text it must bring.
  const batchOf = async (command, wanted) => {
    assert.deepEqual(await host.control(command), { ok: true });
    const deadline = Date.now() + patience;
    while (!frames.some((f) => f.includes(wanted)) && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 5));
    assert.equal(frames.length, 1, `one batch for ${JSON.stringify(command)}: ${frames}`);
    return tree.apply(frames.pop());
  };
  // The transport's time of a playhead below one minute.
  const pad = (n, width) => String(n).padStart(width, '0');
  const time = (p) => `00:${pad(Math.trunc(p / RATE), 2)}.${pad(p % RATE, 3)}`;

  assert.deepEqual(await batchOf({ do: 'player', playing: true }, '"❚❚"'), ['set_text play']);
  const moved = ['attr playhead style in detail', 'attr playhead style in overview', 'set_text time'];
  const entered = [
    'attr part class in detail', 'attr part class in overview',
    'attr part style in detail', 'attr part style in overview',
    'attr part-label class in detail', 'attr track class', 'attr track class',
    'create part in detail', 'create part in overview', 'create part-label in detail', 'eval',
    'insert part in detail', 'insert part in overview',
    'insert part-label in detail', 'insert part-label in detail',
    'remove part in detail', 'remove part in overview', 'text part-label in detail',
  ];
  // Steps of 97 ms up to 19 s: the window would follow the playhead at 19.4 s.
  let part = 0;
  let entries = 0;
  for (let p = 97; p < 19000; p += 97) {
    const now = splits.filter((at) => at <= p).length;
    const want = now === part ? moved : [...moved, ...entered].sort();
    if (now !== part) ++entries;
    part = now;
    assert.deepEqual(await batchOf({ do: 'player', position: p }, `"${time(p)}"`), want, `at ${p}`);
  }
  assert.equal(entries, 2);
  assert.equal(await page.textContent('.detail .part-label'), 'Track 3 · X to cut');
  assert.equal((await host.control({ do: 'waves' })).view_start, 0);
  assert.deepEqual(await batchOf({ do: 'player', playing: false }, '"▶"'), ['set_text play']);
});
