// The application's root component in headless Chromium, through the Root host
// (tests/ui_host/root_host.cpp): Root on far ends, with its own settings folder and data folder, a
// folder picker that these tests answer, and control lines that put the App into states the page
// cannot reach yet.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { launchBrowser, openHostPage, startMakerHost } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// A folder of three empty recordings and another of one, settings and data folders of their
// own, and a page of a Root host started with the first folder (and the host options `options`).
// The viewport is wide enough for a drag past the widest sidebar.
async function open(t, options = []) {
  const dir = await mkdtemp(path.join(tmpdir(), 'korvanta-root-'));
  const music = path.join(dir, 'music');
  const other = path.join(dir, 'other');
  const settings = path.join(dir, 'settings');
  await mkdir(music);
  await mkdir(other);
  for (const name of ['b.mp3', 'a.wav', 'c.wav']) await writeFile(path.join(music, name), '');
  await writeFile(path.join(other, 'x.mp3'), '');
  const { page, host } = await openHostPage(t, browser, {
    host: {
      program: process.env.KORVANTA_ROOT_HOST,
      args: [...options, settings, music],
      env: { XDG_DATA_HOME: path.join(dir, 'data') },
    },
    viewport: { width: 2200, height: 800 },
  });
  t.after(() => rm(dir, { recursive: true, force: true }));  // after the host has ended
  await page.waitForSelector('.app .queue .item');
  return { page, host, music, other, widthFile: path.join(settings, 'sidebar-width') };
}

// Waits until fn, run in the page, returns `want`; fails with what it returned last.
async function until(page, fn, want) {
  const deadline = Date.now() + 10000;
  let got;
  for (;;) {
    got = await page.evaluate(fn);
    if (isDeepStrictEqual(got, want) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(got, want);
}

const names = () => [...document.querySelectorAll('.queue .item-name')].map((e) => e.textContent);
const selectedName = () => document.querySelector('.item.selected .item-name')?.textContent;
const focused = () => document.activeElement?.className;
const columns = () => document.querySelector('.app').style.gridTemplateColumns;
const gridClass = () => document.querySelector('.app').className;

test('the folder of the command line shows, and a click selects', async (t) => {
  const { page, host, music } = await open(t);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);
  await until(page, selectedName, 'a.wav');
  await page.click('.queue .item:nth-child(2)');
  await until(page, selectedName, 'b.mp3');
  await until(page, () => document.querySelector('.main .current')?.textContent, 'b.mp3');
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
  assert.equal((await host.control({ do: 'state' })).picker, 'Open a folder of recordings');
  assert.deepEqual(await host.control({ do: 'pick' }), { ok: true });
  await until(page, focused, 'app');
  assert.equal((await host.control({ do: 'state' })).picker, null);
  await until(page, names, ['a.wav', 'b.mp3', 'c.wav']);

  await page.click('text=Open folder…');
  assert.deepEqual(await host.control({ do: 'pick', folder: other }), { ok: true });
  await until(page, names, ['x.mp3']);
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

test('the update banner shows the version as text, links the notice and goes when dismissed',
     async (t) => {
  const version = 'v9.0.0-<b>bold</b>';
  const link = 'https://127.0.0.1:9/get/korvanta';
  const maker = await startMakerHost(t, {
    'downloads/korvanta/latest/latest.json': JSON.stringify({
      version, platforms: { macos: {}, windows: {}, linux: { x86_64: { url: link } } },
    }),
  });
  const { page } = await open(t, ['--update-host', maker.url, '--update-ca', maker.ca]);
  await page.waitForSelector('.update-banner', { timeout: 15000 });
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
