// The export bar, the A/B chip and loop band, and the sidebar's export footer and labels in
// headless Chromium, through the Root host (tests/ui_host/root_host.cpp): the host plays the
// export thread (its statuses and the jobs it is sent), the A/B preview thread (the result of a
// pending preview) and the player (the commands it is sent); "Show in folder" reaches a fake
// xdg-open first on the host's PATH.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hostUntil, launchBrowser, openRootHost, patience, until } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// A folder of two empty recordings; the first, selected, has a Ready analysis of 100 s at 1000 Hz
// and two splits (a confirmed one at 5 s, a suggested one at 60 s), so the export bar shows. A
// fake xdg-open notes each target it is handed in the file `opened`.
async function open(t) {
  const bin = await mkdtemp(path.join(tmpdir(), 'korvanta-export-bin-'));
  t.after(() => rm(bin, { recursive: true, force: true }));
  const opened = path.join(bin, 'opened');
  await mkdir(path.join(bin, 'bin'));
  await writeFile(path.join(bin, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
  await chmod(path.join(bin, 'bin', 'xdg-open'), 0o755);
  const { page, host, music } = await openRootHost(t, browser, {
    prefix: 'korvanta-export-', files: ['a.wav', 'b.wav'],
    env: { PATH: `${path.join(bin, 'bin')}:${process.env.PATH}` },
    viewport: { width: 1400, height: 900 },
  });
  await page.waitForSelector('.app .queue .item');
  assert.deepEqual(
    await host.control({ do: 'scan', path: path.join(music, 'a.wav'), ready: { rate: 1000, frames: 100000 } }),
    { ok: true });
  assert.deepEqual(
    await host.control({ do: 'splits', splits: [{ at: 5000, confirmed: true }, { at: 60000 }] }),
    { ok: true });
  await page.waitForSelector('.export-bar');
  await until(page, focused, 'app');
  return { page, host, music, opened };
}

const focused = () => document.activeElement?.className;

// The player commands the host saw, until every one of `want` has come.
async function playerCommands(host, want) {
  const seen = [];
  await hostUntil(host, { do: 'player_commands' }, (a) => {
    seen.push(...a.commands);
    return want.every((c) => seen.includes(c));
  });
  return seen;
}

const chip = () => {
  const s = document.querySelector('.transport .ab-status');
  if (!s) return null;
  const sides = [...s.children].map((e) => [e.className, e.textContent]);
  return sides.length ? sides : s.textContent;
};
const bands = () => [...document.querySelectorAll('.ab-window')]
  .map((e) => [e.parentElement.className, e.className, e.getAttribute('style')]);
const currentMarkers = () => document.querySelectorAll('.marker.current').length;

test('a format chosen in the export bar is stored, and the grid takes the keys again', async (t) => {
  const { page, host, music } = await open(t);
  await page.focus('.export-bar select.profile');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SELECT');
  await page.selectOption('.export-bar select.profile', '4');  // MP3 CBR 320 kbps
  const stored = async () => JSON.parse(await readFile(path.join(music, 'korvanta.cutlist.json'), 'utf8'))
    .export.profile;
  const deadline = Date.now() + patience;
  while (JSON.stringify(await stored()) !== '{"kind":"mp3_cbr","kbps":320}' && Date.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(await stored(), { kind: 'mp3_cbr', kbps: 320 });
  await until(page, focused, 'app');
  await until(page, () => document.querySelector('.export-bar .ab-button').className, 'ab-button');

  await host.control({ do: 'player_commands' });
  await page.keyboard.press('Space');
  assert.ok((await playerCommands(host, ['toggle'])).includes('toggle'));
});

test('A/B from the button and the A key: preparing, then both sides, ended by Escape', async (t) => {
  const { page, host } = await open(t);
  await page.selectOption('.export-bar select.profile', '4');
  await until(page, () => document.querySelector('.export-bar .ab-button').disabled, false);
  await until(page, focused, 'app');
  await page.keyboard.press('Tab');  // selects the split at 5 s and moves the playhead there
  await until(page, currentMarkers, 2);

  await page.click('.export-bar .ab-button');
  const loop = await hostUntil(host, { do: 'ab' }, (a) => a.state === 'preparing');
  assert.equal(loop.profile, 'MP3 320k');
  assert.equal(loop.end - loop.start, 12000);
  // The overview spans the recording, the detail window 20 s from its start.
  const view = await host.control({ do: 'waves' });
  const detail = (frame) => (frame - view.view_start) / (view.span * 1000) * 100;
  const right = Math.min(detail(loop.end), 100);
  const styles = [
    `left: ${loop.start / 1000}%; width: ${(loop.end - loop.start) / 1000}%`,
    `left: ${Math.max(detail(loop.start), 0)}%; width: ${right - Math.max(detail(loop.start), 0)}%`,
  ];
  await until(page, chip, 'Encoding a MP3 320k preview…');
  await until(page, bands, [['overview', 'ab-window preparing', styles[0]],
                            ['detail-wave', 'ab-window preparing', styles[1]]]);

  await host.control({ do: 'player_commands' });
  assert.deepEqual(await host.control({ do: 'ab_result' }), { ok: true });
  await until(page, chip, [['ab-side on', 'A · Original'], ['ab-side', 'B · MP3 320k'],
                           ['dim', ' A switch · Esc stop']]);
  await until(page, bands, [['overview', 'ab-window', styles[0]], ['detail-wave', 'ab-window', styles[1]]]);
  await playerCommands(host, ['set_alt', 'set_loop', 'seek', 'play']);

  // A switches sides while the playhead is in the loop.
  await page.keyboard.press('KeyA');
  await until(page, chip, [['ab-side', 'A · Original'], ['ab-side on enc', 'B · MP3 320k'],
                           ['dim', ' A switch · Esc stop']]);
  assert.equal((await host.control({ do: 'ab' })).on_b, true);
  await page.keyboard.press('KeyA');
  await until(page, () => document.querySelector('.ab-side.on').textContent, 'A · Original');
  assert.ok((await playerCommands(host, ['select_alt'])).includes('select_alt'));

  // Escape ends A/B and keeps the selected split; a second Escape clears it.
  await page.keyboard.press('Escape');
  await until(page, chip, null);
  await until(page, bands, []);
  assert.equal((await host.control({ do: 'ab' })).state, 'off');
  assert.equal(await page.evaluate(currentMarkers), 2);
  await page.keyboard.press('Escape');
  await until(page, currentMarkers, 0);

  // The A key starts a new preview; Escape ends it while it is prepared.
  await page.keyboard.press('KeyA');
  await until(page, chip, 'Encoding a MP3 320k preview…');
  await page.keyboard.press('Escape');
  await until(page, chip, null);
  await until(page, bands, []);
  assert.equal((await host.control({ do: 'ab_result' })).ok, false);
});

test('the footer counts running exports, Cancel ends them, its button exports the done ones', async (t) => {
  const { page, host } = await open(t);
  const labels = () => [...document.querySelectorAll('.queue .item-meta')].map((e) => [e.className, e.textContent]);
  const footer = () => {
    const f = document.querySelector('.sidebar-foot');
    return [...f.children].map((e) => [e.tagName, e.textContent, e.disabled ?? null]);
  };
  const analysis = [['item-meta todo', '1 to review'], ['item-meta', '…']];
  await until(page, labels, analysis);
  await until(page, footer, [['BUTTON', 'Export 0 done file(s)⇧⌘E', true]]);

  for (const event of [
    { name: 'a.wav', status: 'exporting', track: 0, count: 5 },
    { name: 'b.wav', status: 'queued' },
    { name: 'elsewhere.wav', status: 'measuring' },  // a recording of another folder
  ]) assert.deepEqual(await host.control({ do: 'export_event', ...event }), { ok: true });
  await until(page, labels, [['item-meta busy', 'exporting 0/5'], ['item-meta busy', 'queued']]);
  await until(page, footer, [['SPAN', 'Exporting 3 file(s)…', null], ['BUTTON', 'Cancel', false]]);
  await until(page, () => document.querySelector('.export-bar .spacer + .dim').textContent, 'Exporting 1/5…');

  await page.click('.sidebar-foot button');
  await until(page, labels, analysis);
  await until(page, footer, [['BUTTON', 'Export 0 done file(s)⇧⌘E', true]]);
  await until(page, focused, 'app');  // the clicked button is gone; the grid has the keys
  assert.equal((await host.control({ do: 'export_jobs' })).cancel, 1);
  // A step the export thread sent before it saw the cancel is dropped; the failure after it is
  // shown, so the step has been taken by then.
  await host.control({ do: 'export_event', name: 'a.wav', status: 'exporting', track: 1, count: 5 });
  await host.control({ do: 'export_event', name: 'b.wav', status: 'failed', message: 'disk full' });
  await until(page, labels, [analysis[0], ['item-meta bad', 'export failed']]);
  assert.equal(await page.evaluate(() => document.querySelector('.item-meta.bad').title), 'disk full');

  // ⌘Enter marks a.wav done; the footer's button queues it.
  await page.keyboard.press('Control+Enter');
  await until(page, footer, [['BUTTON', 'Export 1 done file(s)⇧⌘E', false]]);
  await page.click('.sidebar-foot button.primary');
  await until(page, footer, [['SPAN', 'Exporting 1 file(s)…', null], ['BUTTON', 'Cancel', false]]);
  await until(page, focused, 'app');
  assert.deepEqual(await host.control({ do: 'export_jobs' }), { ok: true, jobs: ['a.wav'], cancel: 1 });
  await until(page, labels, [['item-meta busy', 'queued'], ['item-meta bad', 'export failed']]);
});

test('"Show in folder" hands the export folder to xdg-open', async (t) => {
  const { page, host, music, opened } = await open(t);
  const folder = path.join(music, 'a');
  await host.control({ do: 'export_event', name: 'a.wav', status: 'exported', folder, count: 2 });
  await until(page, () => document.querySelector('.export-bar .ok')?.textContent, '✓ Exported 2 tracks');
  await page.click('.export-bar .ok + button');
  const deadline = Date.now() + patience;
  let text = '';
  while (text !== `${folder}\n` && Date.now() < deadline) {
    text = await readFile(opened, 'utf8').catch(() => '');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(text, `${folder}\n`);
});
