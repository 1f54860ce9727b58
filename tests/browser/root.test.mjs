// The application's root component in headless Chromium, through the Root host
// (tests/ui_host/root_host.cpp): Root on far ends, with its own settings folder and data folder, a
// folder picker that these tests answer, and control lines that put the App into states the page
// cannot reach yet.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, unlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hostUntil, launchBrowser, openRootHost, patience, startMakerHost, until } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// A folder of empty recordings (by default three) and another of one, settings and data folders
// of their own, and a page of a Root host started with the first folder (after the host options
// `hostArgs`). The default viewport is wide enough for a drag past the widest sidebar.
async function open(t, { files = ['b.mp3', 'a.wav', 'c.wav'], hostArgs = [],
                         viewport = { width: 2200, height: 800 } } = {}) {
  const { page, host, dir, music, settings } =
    await openRootHost(t, browser, { prefix: 'korvanta-root-', files, hostArgs, viewport });
  const other = path.join(dir, 'other');
  await mkdir(other);
  await writeFile(path.join(other, 'x.mp3'), '');
  await page.waitForSelector('.app .queue .item');
  return { page, host, music, other, widthFile: path.join(settings, 'sidebar-width') };
}

const names = () => [...document.querySelectorAll('.queue .item-name')].map((e) => e.textContent);
const selectedName = () => document.querySelector('.item.selected .item-name')?.textContent;
const focused = () => document.activeElement?.className;
const columns = () => document.querySelector('.app').style.gridTemplateColumns;
const gridClass = () => document.querySelector('.app').className;

const paneText = () => document.querySelector('.main .empty')?.textContent;

test('the folder of the command line shows, and a click selects', async (t) => {
  const { page, host, music } = await open(t);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);
  await until(page, selectedName, 'a.wav');
  assert.equal((await host.control({ do: 'state' })).title, 'a.wav — Korvanta');
  await page.click('.queue .item:nth-child(2)');
  await until(page, selectedName, 'b.mp3');
  await until(page, paneText, 'Waiting to analyse…');
  const state = await host.control({ do: 'state' });
  assert.equal(state.selected, 1);
  assert.equal(state.title, 'b.mp3 — Korvanta');
  const saved = JSON.parse(await readFile(path.join(music, 'korvanta.cutlist.json'), 'utf8'));
  assert.deepEqual(Object.keys(saved.recordings).sort(), ['a.wav', 'b.mp3']);
  assert.equal(saved.recordings['b.mp3'].status, 'InProgress');
});

test('the grid has the focus after loading and after a cancelled or a chosen pick', async (t) => {
  const { page, host, other } = await open(t);
  await until(page, focused, 'app');

  await page.click('text=Open folder…');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BUTTON');
  // The click reaches the host on its socket, the control line on its standard input.
  await hostUntil(host, { do: 'state' }, (state) => state.picker, 'Open a folder of recordings');
  assert.deepEqual(await host.control({ do: 'pick' }), { ok: true });
  await until(page, focused, 'app');
  assert.equal((await host.control({ do: 'state' })).picker, null);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);

  await page.click('text=Open folder…');
  await hostUntil(host, { do: 'state' }, (state) => state.picker, 'Open a folder of recordings');
  assert.deepEqual(await host.control({ do: 'pick', folder: other }), { ok: true });
  await until(page, names, ['x.mp3']);
  await until(page, () => document.querySelector('.folder')?.textContent, 'other');
  await until(page, focused, 'app');
  assert.equal((await host.control({ do: 'state' })).folder, other);
});

// The middle of the sidebar's edge.
async function edge(page) {
  const box = await page.locator('.sidebar-edge').boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('a drag shows the width clamped and the release saves it', async (t) => {
  const { page, widthFile } = await open(t);
  const { x, y } = await edge(page);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await until(page, gridClass, 'app resizing');
  await page.mouse.move(50, y);
  await until(page, columns, '180px 1fr');
  await page.mouse.move(2000, y);
  await until(page, columns, '900px 1fr');
  await page.mouse.move(640, y);
  await until(page, columns, '640px 1fr');
  assert.equal(existsSync(widthFile), false);  // nothing is saved while dragging
  await page.mouse.move(2100, y);
  await page.mouse.up();
  await until(page, gridClass, 'app');
  assert.equal(await readFile(widthFile, 'utf8'), '900');
});

test('a mouse-up without a drag writes no settings file', async (t) => {
  const { page, widthFile } = await open(t);
  await page.mouse.move(700, 300);
  await page.mouse.down();
  await page.mouse.move(720, 300);
  await page.mouse.up();
  // The events travel in order: once the click below shows, the mouse-up was handled.
  await page.click('.queue .item:nth-child(3)');
  await until(page, selectedName, 'c.wav');
  assert.equal(existsSync(widthFile), false);
  await until(page, columns, '280px 1fr');
});

test('after a release outside the window the next move commits once', async (t) => {
  const { page, widthFile } = await open(t);
  const cdp = await browser.context.newCDPSession(page);
  const { x, y } = await edge(page);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(400, y);
  await until(page, columns, '400px 1fr');
  // The button came up outside the window: the next move reports no button held.
  const moveWithoutButtons = (to) => cdp.send('Input.dispatchMouseEvent',
                                             { type: 'mouseMoved', x: to, y, buttons: 0 });
  await moveWithoutButtons(420);
  await until(page, gridClass, 'app');
  await until(page, columns, '420px 1fr');
  assert.equal(await readFile(widthFile, 'utf8'), '420');
  await unlink(widthFile);
  await moveWithoutButtons(500);
  await page.click('.queue .item:nth-child(2)');
  await until(page, selectedName, 'b.mp3');
  assert.equal(existsSync(widthFile), false);  // the drag ended with the first commit
  await until(page, columns, '420px 1fr');
});

test('an error message set through a control line shows, and a click clears it', async (t) => {
  const { page, host, music } = await open(t);
  assert.deepEqual(await host.control({ do: 'error', text: 'Could not save the cutlist: full' }),
                   { ok: true });
  await until(page, () => document.querySelector('.error')?.textContent,
              'Could not save the cutlist: full');
  await page.click('.error');
  await page.waitForSelector('.error', { state: 'detached' });
  assert.equal((await host.control({ do: 'state' })).error, null);
  // The other control lines answer too.
  assert.deepEqual(await host.control({ do: 'scan', path: path.join(music, 'a.wav'), loading: 0.5 }),
                   { ok: true });
  assert.deepEqual(await host.control({ do: 'player', playing: true, position: 4410 }),
                   { ok: true });
  const state = await host.control({ do: 'state' });
  assert.equal(state.playing, true);
  assert.equal(state.position, 4410);
  assert.equal((await host.control({ do: 'pick' })).ok, false);
});

// Marks nodes of the page under a name, to tell later whether they are still the same nodes.
const mark = (page, name, selector) =>
  page.evaluate(([n, s]) => { window[n] = [...document.querySelectorAll(s)]; }, [name, selector]);
const sameNodes = (page, name, selector) =>
  page.evaluate(([n, s]) => {
    const now = [...document.querySelectorAll(s)];
    return now.length === window[n].length && now.every((e, i) => e === window[n][i]);
  }, [name, selector]);

test('rows keep their nodes across a re-sort, and the title follows a rename', async (t) => {
  const { page, host, music } = await open(t);
  const p = (name) => path.join(music, name);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);
  await mark(page, 'rows', '.queue .item');
  await host.control({ do: 'recordings', paths: [p('c.wav'), p('b.mp3'), p('a.wav')], selected: 2 });
  await until(page, names, ['c.wav', 'b.mp3', 'a.wav']);
  assert.equal(await page.evaluate(() => {
    const now = [...document.querySelectorAll('.queue .item')];
    return now.every((row, i) => row === window.rows[2 - i]);
  }), true);
  await until(page, selectedName, 'a.wav');
  assert.equal((await host.control({ do: 'state' })).title, 'a.wav — Korvanta');

  // A rename of c.wav to "z.wav" that keeps the index writes the list, then the same index.
  await host.control({ do: 'select', index: 0 });
  await until(page, selectedName, 'c.wav');
  await host.control({ do: 'recordings', paths: [p('z.wav'), p('b.mp3'), p('a.wav')], selected: 0 });
  await until(page, selectedName, 'z.wav');
  assert.equal((await host.control({ do: 'state' })).title, 'z.wav — Korvanta');
});

test('the pane keeps its nodes through a progress step and renews them for another name',
     async (t) => {
  const { page, host, music } = await open(t);
  await until(page, selectedName, 'a.wav');
  await host.control({ do: 'scan', path: path.join(music, 'a.wav'), loading: 0.25 });
  await until(page, paneText, 'Analysing… 25%');
  await mark(page, 'pane', '.main .empty, .main .keys, .main .progress > div');
  await host.control({ do: 'scan', path: path.join(music, 'a.wav'), loading: 0.999 });
  await until(page, paneText, 'Analysing… 99%');
  assert.equal(await page.evaluate(() => document.querySelector('.progress > div').style.width),
               '99.9%');
  assert.equal(await sameNodes(page, 'pane', '.main .empty, .main .keys, .main .progress > div'),
               true);
  // The fill's drawn width at the ends: full at 1.0, empty (not full) below 0.
  const fill = () => document.querySelector('.progress > div').getBoundingClientRect().width;
  for (const [fraction, text, width] of [[1, '100%', 320], [-0.5, '0%', 0]]) {
    await host.control({ do: 'scan', path: path.join(music, 'a.wav'), loading: fraction });
    await until(page, paneText, `Analysing… ${text}`);
    assert.equal(Math.round(await page.evaluate(fill)), width, `${fraction}`);
  }
  // A failure and a Ready analysis show in their rows.
  await host.control({ do: 'scan', path: path.join(music, 'b.mp3'), failed: 'no audio stream' });
  await host.control({ do: 'scan', path: path.join(music, 'c.wav'),
                       ready: { rate: 1000, frames: 3725000 } });
  const labels = () => [...document.querySelectorAll('.queue .item-meta')]
    .map((e) => [e.className, e.textContent, e.title]);
  await until(page, labels, [['item-meta busy', '0%', ''],
                             ['item-meta bad', 'error', 'no audio stream'],
                             ['item-meta', '1:02:05', '']]);

  await mark(page, 'keys', '.main .keys');
  await page.click('.queue .item:nth-child(2)');
  await until(page, paneText, 'Could not read this file: no audio stream');
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.main .keys')]
    .every((k) => !window.keys.includes(k))), true);
});

test('the selected row is scrolled into view', async (t) => {
  const files = Array.from({ length: 40 }, (_, i) => `take ${String(i).padStart(2, '0')}.wav`);
  const { page, host } = await open(t, { files, viewport: { width: 1200, height: 400 } });
  const inView = () => {
    const row = document.querySelector('.item.selected').getBoundingClientRect();
    const queue = document.querySelector('.queue').getBoundingClientRect();
    // Scroll offsets are whole pixels while the boxes are not: allow under one pixel.
    return row.top > queue.top - 1 && row.bottom < queue.bottom + 1;
  };
  // The distances of the selected row from the queue's top and bottom edges.
  const gaps = () => {
    const row = document.querySelector('.item.selected').getBoundingClientRect();
    const queue = document.querySelector('.queue').getBoundingClientRect();
    return [Math.abs(Math.round(row.top - queue.top)), Math.abs(Math.round(queue.bottom - row.bottom))];
  };
  await until(page, selectedName, 'take 00.wav');
  await host.control({ do: 'select', index: 20 });
  await until(page, selectedName, 'take 20.wav');
  await until(page, inView, true);
  // The nearest alignment: scrolled down just far enough, the row sits at the bottom edge ...
  assert.equal((await page.evaluate(gaps))[1], 0);
  await host.control({ do: 'select', index: 3 });
  await until(page, selectedName, 'take 03.wav');
  await until(page, inView, true);
  // ... and scrolled up, at the top edge.
  assert.equal((await page.evaluate(gaps))[0], 0);
});

test('a double-click on the edge fits the longest name and saves the width', async (t) => {
  const { page, widthFile } = await open(t, { files: ['a.wav', 'a much longer name.wav'] });
  const { x, y } = await edge(page);
  await page.mouse.dblclick(x, y);
  await until(page, columns, `${7.2 * 22 + 150}px 1fr`);
  await until(page, gridClass, 'app');
  // The inline width wins over the sheet's 280px column; the saved width is whole pixels.
  const first = await page.$eval('.app', (e) => getComputedStyle(e).gridTemplateColumns.split(' ')[0]);
  assert.ok(Math.abs(parseFloat(first) - (7.2 * 22 + 150)) < 0.05, first);
  assert.equal(await readFile(widthFile, 'utf8'), String(Math.round(7.2 * 22 + 150)));
});

test('a click on the trash button asks to delete without selecting', async (t) => {
  const { page, host } = await open(t);
  await until(page, selectedName, 'a.wav');
  const trash = '.queue .item:nth-child(3) .item-trash';
  assert.equal(await page.$eval(trash, (e) => getComputedStyle(e).opacity), '0');
  await page.hover('.queue .item:nth-child(3)');
  assert.equal(await page.$eval(trash, (e) => getComputedStyle(e).opacity), '1');
  await page.click(trash);
  // The delete dialog covers the window once the click was handled.
  await until(page, () => document.querySelector('.modal .delete-name')?.textContent, 'c.wav');
  assert.equal(await page.evaluate(selectedName), 'a.wav');
  const state = await host.control({ do: 'state' });
  assert.equal(state.selected, 0);
  assert.equal(state.confirm_delete, state.recordings[2]);
});

// Elements of the classes that later components set, placed in the pane by the test.
const laterClasses = `
  <div class="t-later">
    <div class="file-name"><h1 class="title">Set<span class="dim">.mp3</span></h1>
      <button class="rename">✎</button><input class="title-input name-input" value="Set">
      <span class="dim hint">Enter renames</span><span class="applying dim">Applying</span>
      <div class="progress small"><div style="width: 40%"></div></div></div>
    <div class="info"><span class="chip">MP3</span></div>
    <div class="overview"><svg class="wave"><line class="axis"></line><path d="M0,0Z"></path></svg>
      <div class="silence"></div><div class="silence cut"></div><div class="silence kept"></div>
      <div class="part cut focus"><span class="part-label">✂ cut</span></div>
      <div class="part focus"><span class="part-label">1</span></div>
      <div class="ab-window preparing"></div><div class="marker suggested current"></div>
      <div class="window"></div><div class="playhead"></div><div class="seek-layer grab"></div></div>
    <div class="detail"><div class="ruler"><div class="tick">0:02</div></div>
      <div class="detail-wave"><svg class="wave"><path d="M0,0Z"></path></svg>
        <div class="marker confirmed"></div><div class="marker confirmed current"></div>
        <div class="track-label-slot"><span class="track-label start">1</span></div>
        <div class="track-label-slot"><span class="track-label suggested">2</span></div>
        <div class="seek-layer"></div></div></div>
    <div class="video-preview"><video></video><div class="video-failed">no</div></div>
    <div class="transport"><button class="play">▶</button><span class="time">00:00.000</span>
      <span class="time dim">/ 1:00</span><button class="preview on">✂ Preview cuts: on</button>
      <span class="ab-status"><span class="ab-side">A</span><span class="ab-side on enc">B</span></span>
      <span class="spacer"></span><span class="zoom">20 s view</span></div>
    <div class="review"><div class="review-status"><span class="count todo">1 to review</span>
      <span class="current-split ok">✓</span></div>
      <div class="detect"><button>−</button><span class="value">-45 dB</span></div></div>
    <div class="export-bar"><select class="profile"><option>Original</option></select>
      <span class="loud hot">-9 LUFS</span><span class="ok">✓</span>
      <button class="primary">Export</button><button class="danger">Move</button>
      <button class="primary" disabled>Off</button></div>
    <div class="warnings"><div>⚠ hint</div></div>
    <div class="tracks"><div class="track current dropped-row"><span class="num">1</span>
      <span class="t">00:00.000</span><span class="len">1:00</span>
      <div class="title-cell"><span class="title">Intro</span><button class="rename">✎</button></div>
      <span class="lufs">-14.0</span><span class="peak hot">-0.5</span>
      <span class="badge ok">confirmed</span><button class="drop-toggle">↺</button></div>
      <div class="track"><span class="num">2</span><span class="t"></span><span class="len"></span>
      <div class="title-cell"><span class="title empty">untitled</span></div></div></div>
    <div class="download"><div class="download-row"><span class="dim">Downloading…</span></div>
      <div class="progress indeterminate"><div style="width: 100%"></div></div></div>
    <div class="download-log"><div class="download-error">failed</div>
      <div class="log"><div><div>line</div></div></div></div>
    <div class="sidebar-foot"><button class="primary">Export 0 done file(s)</button></div>
    <div class="modal-backdrop"><div class="modal"><h2>Paste</h2><p class="delete-name">x</p>
      <textarea></textarea><input class="url"><div class="segmented"><button class="on">Audio</button>
      <button>Video</button></div><div class="match todo">0</div><ol class="preview"><li>a</li></ol>
      <div class="modal-actions"><button>Cancel</button></div></div></div>
    <div class="update-banner"><span class="update-banner-text">Korvanta <strong>1</strong></span>
      <a class="update-banner-link">Download</a><button class="update-banner-dismiss">×</button></div>
  </div>`;

// The later classes go into a block of their own in the pane, so that its column's flex layout
// does not shrink them.
const addLaterClasses = (page) => page.evaluate(
  (html) => document.querySelector('.main').insertAdjacentHTML('beforeend', html), laterClasses);

// [selector, property, value or pattern]: the values the stylesheet fixes.
const fixed = [
  ['body', 'background-color', 'rgb(24, 24, 27)'],
  ['body', 'color', 'rgb(231, 231, 234)'],
  ['body', 'font-size', '13px'],
  ['body', 'line-height', '18.2px'],
  ['body', 'cursor', 'default'],
  ['.app', 'height', '800px'],
  ['.app', 'outline-style', 'none'],
  ['.main', 'row-gap', '12px'],
  ['.main', 'overflow-x', 'hidden'],
  ['.sidebar', 'background-color', 'rgb(31, 31, 35)'],
  ['.sidebar', 'border-right', '1px solid rgb(52, 52, 59)'],
  ['.sidebar', 'position', 'relative'],
  ['.sidebar-edge', 'width', '6px'],
  ['.sidebar-edge', 'right', '-3px'],
  ['.sidebar-edge', 'z-index', '5'],
  ['.sidebar-edge', 'cursor', 'col-resize'],
  ['.sidebar-head', 'border-bottom', '1px solid rgb(52, 52, 59)'],
  ['.brand', 'font-weight', '600'],
  ['.folder', 'color', 'rgb(154, 154, 163)'],
  ['.folder', 'text-overflow', 'ellipsis'],
  ['.queue', 'overflow-y', 'auto'],
  ['.item:not(.selected)', 'border-left', '3px solid rgba(0, 0, 0, 0)'],
  ['.item.selected', 'background-color', 'rgb(39, 39, 44)'],
  ['.item.selected', 'border-left-color', 'rgb(94, 179, 246)'],
  ['.item-name', 'text-overflow', 'ellipsis'],
  ['.item-meta:not(.busy)', 'color', 'rgb(154, 154, 163)'],
  ['.item-meta.busy', 'color', 'rgb(94, 179, 246)'],
  ['.item-meta', 'font-variant-numeric', 'tabular-nums'],
  ['.dot', 'width', '7px'],
  ['.dot', 'height', '7px'],
  ['.dot', 'border', '1px solid rgb(154, 154, 163)'],
  ['.dot.active', 'background-color', 'rgb(94, 179, 246)'],
  ['.item-trash', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['.sidebar-foot', 'border-top', '1px solid rgb(52, 52, 59)'],
  ['.head-actions button', 'background-color', 'rgb(39, 39, 44)'],
  ['.head-actions button', 'border', '1px solid rgb(52, 52, 59)'],
  ['.head-actions button', 'border-radius', '6px'],
  ['.head-actions button', 'font-size', '13px'],
  ['.keys', 'color', 'rgb(154, 154, 163)'],
  ['.keys', 'column-gap', '16px'],
  ['.keys', 'row-gap', '6px'],
  ['kbd', 'background-color', 'rgb(39, 39, 44)'],
  ['kbd', 'font-size', '11px'],
  ['kbd', 'font-family', /^ui-monospace, SFMono-Regular, Menlo, monospace$/],
  ['kbd', 'border', '1px solid rgb(52, 52, 59)'],
  ['.error', 'position', 'fixed'],
  ['.error', 'right', '16px'],
  ['.error', 'bottom', '16px'],
  ['.error', 'z-index', '60'],
  ['.error', 'max-width', '520px'],
  ['.error', 'background-color', 'rgb(44, 31, 31)'],
  ['.error', 'border', '1px solid rgb(242, 139, 130)'],
  ['.error', 'color', 'rgb(242, 139, 130)'],
  ['.error', 'box-shadow', 'rgba(0, 0, 0, 0.45) 0px 6px 24px 0px'],
  ['.error', 'cursor', 'pointer'],
  ['.main > .empty', 'color', 'rgb(154, 154, 163)'],
  ['.main > .empty', 'padding-top', '40px'],
  ['.progress', 'width', '320px'],
  ['.progress', 'height', '4px'],
  ['.progress', 'margin-top', '10px'],
  ['.progress', 'background-color', 'rgb(39, 39, 44)'],
  ['.progress > div', 'background-color', 'rgb(94, 179, 246)'],
  ['.progress > div', 'height', '4px'],
  // Later components' classes.
  ['.t-later .file-name .title', 'font-size', '17px'],
  ['.t-later .file-name .title', 'font-weight', '600'],
  ['.t-later .file-name .rename', 'opacity', '1'],
  ['.t-later .name-input', 'max-width', '640px'],
  ['.t-later .name-input', 'font-size', '17px'],
  ['.t-later .name-input', 'background-color', 'rgb(24, 24, 27)'],
  ['.t-later .name-input', 'color', 'rgb(231, 231, 234)'],
  ['.t-later .name-input', 'border', '1px solid rgb(94, 179, 246)'],
  ['.t-later .hint', 'font-size', '12px'],
  ['.t-later .hint', 'margin-left', '6px'],
  ['.t-later .progress.small', 'width', '140px'],
  ['.t-later .progress.small', 'margin-top', '0px'],
  ['.t-later .chip', 'border-radius', '999px'],
  ['.t-later .chip', 'background-color', 'rgb(39, 39, 44)'],
  ['.t-later .overview', 'height', '64px'],
  ['.t-later .overview', 'background-color', 'rgb(31, 31, 35)'],
  ['.t-later .overview', 'overflow-x', 'hidden'],
  ['.t-later .overview .wave', 'pointer-events', 'none'],
  ['.t-later .overview .wave path', 'fill', 'rgb(124, 138, 160)'],
  ['.t-later .detail .wave path', 'fill', 'rgb(143, 180, 217)'],
  ['.t-later .axis', 'stroke', 'rgb(52, 52, 59)'],
  ['.t-later .axis', 'vector-effect', 'non-scaling-stroke'],
  ['.t-later .window', 'background-color', 'rgba(94, 179, 246, 0.14)'],
  ['.t-later .window', 'border-left', '1px solid rgba(94, 179, 246, 0.5)'],
  ['.t-later .playhead', 'width', '2px'],
  ['.t-later .playhead', 'margin-left', '-1px'],
  ['.t-later .playhead', 'background-color', 'rgb(255, 107, 91)'],
  ['.t-later .seek-layer', 'cursor', 'ew-resize'],
  ['.t-later .detail .seek-layer', 'cursor', 'text'],
  ['.t-later .marker.suggested', 'border-left', '3px dashed rgb(242, 194, 91)'],
  ['.t-later .marker.suggested', 'box-shadow', 'rgb(242, 194, 91) 0px 0px 4px 0px'],
  // A line of zero width: the box is as wide as its border (border-box sizing).
  ['.t-later .marker.suggested', 'width', '3px'],
  ['.t-later .marker.confirmed', 'border-left', '2px solid rgb(111, 208, 140)'],
  ['.t-later .marker.confirmed.current', 'border-left-width', '3px'],
  ['.t-later .marker.confirmed.current', 'box-shadow', 'rgb(111, 208, 140) 0px 0px 4px 0px'],
  ['.t-later .track-label.start', 'background-color', 'rgb(154, 154, 163)'],
  ['.t-later .track-label.start', 'color', 'rgb(17, 17, 17)'],
  ['.t-later .track-label.suggested', 'background-color', 'rgb(242, 194, 91)'],
  ['.t-later .track-label', 'font-size', '11px'],
  ['.t-later .ruler', 'height', '18px'],
  ['.t-later .tick', 'border-left', '1px solid rgb(52, 52, 59)'],
  ['.t-later .tick', 'bottom', '2px'],
  ['.t-later .detail', 'min-height', '140px'],
  ['.t-later .part.cut.focus', 'background-image', /^repeating-linear-gradient\(135deg, rgba\(242, 139, 130, 0\.3\) 0px, rgba\(242, 139, 130, 0\.3\) 6px, rgba\(24, 24, 27, 0\.55\) 6px, rgba\(24, 24, 27, 0\.55\) 12px\)$/],
  ['.t-later .part.cut.focus', 'box-shadow', 'rgba(242, 139, 130, 0.7) 0px 0px 0px 1px inset, rgb(242, 139, 130) 0px -3px 0px 0px inset'],
  ['.t-later .part.cut.focus .part-label', 'background-color', 'rgb(242, 139, 130)'],
  ['.t-later .part.focus:not(.cut)', 'background-color', 'rgba(94, 179, 246, 0.1)'],
  ['.t-later .part.focus:not(.cut)', 'box-shadow', 'rgb(94, 179, 246) 0px -3px 0px 0px inset'],
  ['.t-later .part.focus:not(.cut) .part-label', 'background-color', 'rgb(94, 179, 246)'],
  ['.t-later .part-label', 'bottom', '6px'],
  ['.t-later .silence:not(.cut):not(.kept)', 'background-color', 'rgba(242, 194, 91, 0.06)'],
  ['.t-later .silence:not(.cut):not(.kept)', 'border-left', '1px dashed rgba(242, 194, 91, 0.25)'],
  ['.t-later .silence.cut', 'background-image', /^repeating-linear-gradient\(45deg, rgba\(242, 139, 130, 0\.22\) 0px, rgba\(242, 139, 130, 0\.22\) 4px, rgba\(242, 139, 130, 0\.08\) 4px, rgba\(242, 139, 130, 0\.08\) 8px\)$/],
  ['.t-later .silence.cut', 'border-right', '1px solid rgba(242, 139, 130, 0.6)'],
  ['.t-later .silence.kept', 'background-color', 'rgba(111, 208, 140, 0.12)'],
  ['.t-later .ab-window', 'border-left', '1px solid rgba(190, 140, 255, 0.7)'],
  ['.t-later .ab-window', 'background-image', /^repeating-linear-gradient\(90deg, rgba\(190, 140, 255, 0\.08\) 0px, rgba\(190, 140, 255, 0\.08\) 8px, rgba\(0, 0, 0, 0\) 8px, rgba\(0, 0, 0, 0\) 16px\)$/],
  ['.t-later .video-preview', 'height', '288px'],
  ['.t-later .video-preview', 'min-height', '120px'],
  ['.t-later .video-preview', 'flex-grow', '0'],
  ['.t-later .video-preview', 'background-color', 'rgb(0, 0, 0)'],
  ['.t-later .video-preview video', 'object-fit', 'contain'],
  ['.t-later .video-preview video', 'cursor', 'pointer'],
  ['.t-later .video-failed', 'padding-left', '24px'],
  ['.t-later .video-failed', 'color', 'rgb(154, 154, 163)'],
  ['.t-later .play', 'width', '44px'],
  ['.t-later .time:not(.dim)', 'font-size', '18px'],
  ['.t-later .time.dim', 'font-size', '14px'],
  ['.t-later .time.dim', 'color', 'rgb(154, 154, 163)'],
  ['.t-later .zoom', 'min-width', '80px'],
  ['.t-later .preview.on', 'padding-left', '22px'],
  ['.t-later .preview.on', 'margin-top', '0px'],
  ['.t-later .preview.on', 'background-color', 'rgba(94, 179, 246, 0.12)'],
  ['.t-later .preview.on', 'border-color', 'rgb(94, 179, 246)'],
  ['.t-later .preview.on', 'color', 'rgb(94, 179, 246)'],
  ['.t-later ol.preview', 'padding-left', '22px'],
  ['.t-later ol.preview', 'max-height', '150px'],
  ['.t-later ol.preview', 'color', 'rgb(231, 231, 234)'],
  ['.t-later .ab-side:not(.on)', 'border', '1px solid rgb(52, 52, 59)'],
  ['.t-later .ab-side:not(.on)', 'color', 'rgb(154, 154, 163)'],
  ['.t-later .ab-side.on.enc', 'background-color', 'rgb(190, 140, 255)'],
  ['.t-later .ab-side.on.enc', 'border-color', 'rgb(190, 140, 255)'],
  ['.t-later .ab-side.on.enc', 'color', 'rgb(17, 17, 17)'],
  ['.t-later .review', 'background-color', 'rgb(31, 31, 35)'],
  ['.t-later .review', 'border', '1px solid rgb(52, 52, 59)'],
  ['.t-later .count.todo', 'color', 'rgb(242, 194, 91)'],
  ['.t-later .current-split.ok', 'color', 'rgb(111, 208, 140)'],
  ['.t-later .value', 'min-width', '48px'],
  ['.t-later .profile', 'background-color', 'rgb(39, 39, 44)'],
  ['.t-later .profile', 'color', 'rgb(231, 231, 234)'],
  ['.t-later .profile', 'border', '1px solid rgb(52, 52, 59)'],
  ['.t-later .loud.hot', 'color', 'rgb(242, 139, 130)'],
  ['.t-later .export-bar .ok', 'color', 'rgb(111, 208, 140)'],
  ['.t-later .export-bar .primary:not([disabled])', 'border-color', 'rgb(94, 179, 246)'],
  ['.t-later .export-bar .primary:not([disabled])', 'color', 'rgb(94, 179, 246)'],
  ['.t-later .export-bar .primary[disabled]', 'opacity', '0.45'],
  ['.t-later .danger', 'border-color', 'rgb(242, 139, 130)'],
  ['.t-later .danger', 'color', 'rgb(242, 139, 130)'],
  ['.t-later .warnings', 'color', 'rgb(242, 194, 91)'],
  ['.t-later .tracks', 'max-height', '180px'],
  ['.t-later .tracks', 'flex-grow', '0'],
  ['.t-later .track', 'grid-template-columns', /^36px 110px 60px [\d.]+px 48px 44px 80px 28px$/],
  ['.t-later .track', 'cursor', 'pointer'],
  // Both states at once: the accent bar and the struck-through, dimmed title.
  ['.t-later .track.current.dropped-row', 'box-shadow', 'rgb(94, 179, 246) 3px 0px 0px 0px inset'],
  ['.t-later .track.current.dropped-row', 'background-color', 'rgb(39, 39, 44)'],
  ['.t-later .track.current.dropped-row .title', 'text-decoration-line', 'line-through'],
  ['.t-later .track.current.dropped-row .title', 'color', 'rgb(154, 154, 163)'],
  ['.t-later .track.current.dropped-row .len', 'text-decoration-line', 'line-through'],
  ['.t-later .track.current .rename', 'opacity', '1'],
  ['.t-later .track:not(.current) .title.empty', 'font-style', 'italic'],
  ['.t-later .track:not(.current) .title.empty', 'padding-top', '0px'],
  ['.t-later .peak.hot', 'color', 'rgb(242, 139, 130)'],
  ['.t-later .badge.ok', 'color', 'rgb(111, 208, 140)'],
  ['.t-later .drop-toggle', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['.t-later .dropped-row .drop-toggle', 'border-color', 'rgb(52, 52, 59)'],
  ['.t-later .download', 'border-bottom', '1px solid rgb(52, 52, 59)'],
  ['.t-later .download .progress', 'width', /^\d+px$/],
  ['.t-later .progress.indeterminate > div', 'animation-name', 'pulse'],
  ['.t-later .progress.indeterminate > div', 'animation-duration', '1.2s'],
  ['.t-later .progress.indeterminate > div', 'animation-direction', 'alternate'],
  ['.t-later .download-error', 'color', 'rgb(242, 139, 130)'],
  ['.t-later .log', 'max-height', '180px'],
  ['.t-later .log', 'background-color', 'rgb(24, 24, 27)'],
  ['.t-later .log', 'font-size', '11px'],
  ['.t-later .log', 'white-space', 'pre-wrap'],
  ['.t-later .log', 'flex-direction', 'column-reverse'],
  ['.t-later .sidebar-foot .primary', 'width', /^\d+px$/],
  ['.t-later .modal-backdrop', 'position', 'fixed'],
  ['.t-later .modal-backdrop', 'z-index', '10'],
  ['.t-later .modal-backdrop', 'background-color', 'rgba(0, 0, 0, 0.55)'],
  ['.t-later .modal', 'max-width', '560px'],
  ['.t-later .modal', 'background-color', 'rgb(31, 31, 35)'],
  ['.t-later .modal', 'border-radius', '10px'],
  ['.t-later .modal', 'box-shadow', 'rgba(0, 0, 0, 0.5) 0px 20px 60px 0px'],
  ['.t-later .modal h2', 'font-size', '15px'],
  ['.t-later .modal textarea', 'background-color', 'rgb(24, 24, 27)'],
  ['.t-later .modal textarea', 'color', 'rgb(231, 231, 234)'],
  ['.t-later .modal textarea', 'resize', 'vertical'],
  ['.t-later .modal textarea', 'font-size', '12px'],
  ['.t-later .url', 'background-color', 'rgb(24, 24, 27)'],
  ['.t-later .url', 'color', 'rgb(231, 231, 234)'],
  ['.t-later .url', 'font-size', '13px'],
  ['.t-later .delete-name', 'font-weight', '600'],
  ['.t-later .segmented', 'border', '1px solid rgb(52, 52, 59)'],
  ['.t-later .segmented button.on', 'background-color', 'rgb(39, 39, 44)'],
  ['.t-later .segmented button.on', 'border-left-style', 'none'],
  ['.t-later .segmented button:not(.on)', 'border-left', '1px solid rgb(52, 52, 59)'],
  ['.t-later .segmented button:not(.on)', 'color', 'rgb(154, 154, 163)'],
  ['.t-later .match.todo', 'color', 'rgb(242, 194, 91)'],
  ['.t-later .update-banner', 'position', 'fixed'],
  ['.t-later .update-banner', 'z-index', '999'],
  ['.t-later .update-banner', 'background-color', 'rgb(94, 179, 246)'],
  ['.t-later .update-banner', 'color', 'rgb(11, 26, 38)'],
  ['.t-later .update-banner', 'box-shadow', 'rgba(0, 0, 0, 0.35) 0px 2px 8px 0px'],
  ['.t-later .update-banner-text strong', 'font-weight', '700'],
  ['.t-later .update-banner-link', 'color', 'rgb(11, 26, 38)'],
  ['.t-later .update-banner-link', 'border', '1px solid rgba(11, 26, 38, 0.4)'],
  ['.t-later .update-banner-link', 'text-decoration-line', 'none'],
  ['.t-later .update-banner-dismiss', 'opacity', '0.7'],
  ['.t-later .update-banner-dismiss', 'font-size', '18px'],
  ['.t-later .update-banner-dismiss', 'cursor', 'pointer'],
];

// Where text can be selected: the message box, the download error and log, inputs and text
// areas; nowhere else.
const selectable = [
  ['.error', 'text'], ['.t-later .download-error', 'text'], ['.t-later .log', 'text'],
  ['.t-later .log > div > div', 'text'], ['.t-later .name-input', 'text'], ['.t-later .url', 'text'],
  ['.t-later textarea', 'text'], ['.item-name', 'none'], ['.head-actions button', 'none'],
  ['.t-later .tick', 'none'], ['.t-later .track .title', 'none'], ['kbd', 'none'],
];

async function computed(page, table) {
  return page.evaluate((rows) => rows.map(([selector, property]) => {
    const e = document.querySelector(selector);
    return e ? getComputedStyle(e).getPropertyValue(property) : `<no ${selector}>`;
  }), table);
}

test('the stylesheet fixes the colours, sizes, layers and cursors of every class', async (t) => {
  const { page, host, music } = await open(t);
  // The page's first style element holds the whole sheet as its only child.
  const sheet = await readFile(new URL('../../app/views/stylesheet.css', import.meta.url), 'utf8');
  assert.deepEqual(await page.evaluate(() => {
    const style = document.querySelector('style');
    return [style.childNodes.length, style.textContent];
  }), [1, sheet]);
  await host.control({ do: 'error', text: 'Could not save the cutlist: full' });
  await host.control({ do: 'scan', path: path.join(music, 'a.wav'), loading: 0.5 });
  await page.waitForSelector('.error');
  await page.waitForSelector('.main .progress');
  await page.hover('.queue .item:nth-child(2)');
  assert.equal(await page.$eval('.queue .item:nth-child(2)',
                                (e) => getComputedStyle(e).backgroundColor), 'rgb(39, 39, 44)');
  await page.mouse.move(0, 0);
  await addLaterClasses(page);
  const got = await computed(page, fixed);
  // Every value that differs, listed at once.
  const wrong = fixed.map(([selector, property, want], i) => [`${selector} ${property}`, want, got[i]])
    .filter(([, want, value]) => (want instanceof RegExp ? !want.test(value) : value !== want))
    .map(([what, want, value]) => `${what}: ${value} (want ${want})`);
  assert.deepEqual(wrong, []);
  const selection = await page.evaluate((rows) => rows.map(([s]) => {
    const style = getComputedStyle(document.querySelector(s));
    return [style.userSelect, style.webkitUserSelect];
  }), selectable);
  selectable.forEach(([selector, want], i) =>
    assert.deepEqual(selection[i], [want, want], selector));
});

test('while resizing every element shows the resize cursor and nothing selects', async (t) => {
  const { page } = await open(t);
  const { x, y } = await edge(page);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await until(page, gridClass, 'app resizing');
  await addLaterClasses(page);  // after the press: the dialog's backdrop covers the edge
  const rows = ['.head-actions button', '.t-later .seek-layer', '.t-later .wave', '.t-later .url',
                '.item-name', '.t-later textarea', '.sidebar-edge'];
  const got = await page.evaluate((list) => list.map((s) => {
    const style = getComputedStyle(document.querySelector(s));
    return [style.cursor, style.userSelect];
  }), rows);
  rows.forEach((s, i) => assert.deepEqual(got[i], ['col-resize', 'none'], s));
  assert.equal(await page.$eval('.sidebar-edge', (e) => getComputedStyle(e).backgroundColor),
               'rgb(94, 179, 246)');
  assert.equal(await page.$eval('.sidebar-edge', (e) => getComputedStyle(e).opacity), '0.6');
  await page.mouse.up();
});

test('the update banner shows the version as text, links the notice and goes when dismissed',
     async (t) => {
  const version = 'v9.0.0-<b>bold</b>';
  const link = 'https://127.0.0.1:9/get/korvanta';
  const maker = await startMakerHost(t, {
    'downloads/korvanta/latest/latest.json': JSON.stringify({
      version, platforms: { macos: {}, windows: {}, linux: { x86_64: { url: link } } },
    }),
  });
  const { page } = await open(
    t, { hostArgs: ['--update-host', maker.url, '--update-ca', maker.ca] });
  // The check asks 3 s after the start.
  await page.waitForSelector('.update-banner', { timeout: 3000 + patience });
  const banner = await page.evaluate(() => {
    const b = document.querySelector('.update-banner');
    const a = b.querySelector('a.update-banner-link');
    return {
      text: b.querySelector('.update-banner-text').textContent,
      strong: b.querySelector('.update-banner-text strong').textContent,
      markup: b.querySelectorAll('.update-banner-text b').length,
      href: a.getAttribute('href'),
      target: a.getAttribute('target'),
      link: a.textContent,
      dismiss: b.querySelector('button.update-banner-dismiss').title,
      top: b.getBoundingClientRect().top,
      position: getComputedStyle(b).position,
      after: b.previousElementSibling?.className,
    };
  });
  assert.deepEqual(banner, {
    text: `Korvanta ${version} is available (you have 0.1.9).`,
    strong: version,
    markup: 0,
    href: `${link}?src=updater`,
    target: '_blank',
    link: 'Download',
    dismiss: 'Dismiss',
    top: 0,
    position: 'fixed',
    after: 'app',
  });
  await page.click('.update-banner-dismiss');
  await page.waitForSelector('.update-banner', { state: 'detached' });
  // It does not come back during the run; the grid stays as it was.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await page.locator('.update-banner').count(), 0);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);
});
