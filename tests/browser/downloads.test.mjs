// The URL dialog and the download panel in headless Chromium, through the Root host
// (tests/ui_host/root_host.cpp): the dialog's ways out and its keys kept from the key map, and a
// download that runs without a thread, its events fed by the host's control lines.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  currentMarker, focused, hostUntil, launchBrowser, ok, openWithSelectedSplit, until,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const urlButton = '.head-actions button:nth-child(2)';
// The dialog as the user sees it: its choice, the start of its sentence and the input's text;
// null while it is closed.
const dialog = () => {
  const box = document.querySelector('.modal-backdrop .modal');
  if (!box) return null;
  return [box.querySelector('.segmented .on')?.textContent,
          box.querySelector('p.dim').textContent.split(' ').slice(0, 3).join(' '),
          box.querySelector('.url').value];
};
const dialogState = async (host) => ok(await host.control({ do: 'download_state' }));

async function openDialog(page) {
  await page.click(urlButton);
  await until(page, focused, 'url');
}

test('the backdrop closes the dialog, its box does not, and Video stays chosen', async (t) => {
  const { page, host } = await openWithSelectedSplit(t, browser, 'korvanta-url-');
  assert.equal(await page.$eval(urlButton, (e) => e.title),
               'Download a YouTube video\'s audio and open it (⌘U)');
  await openDialog(page);
  assert.deepEqual(await page.evaluate(dialog), ['Audio', 'The audio is', '']);
  await page.click('.modal h2');
  await page.click('.segmented button:nth-child(2)');
  await until(page, dialog, ['Video', 'The video is', '']);
  await page.fill('.url', 'https://example.com/watch?v=a');
  await hostUntil(host, { do: 'download_state' }, (a) => a.url_dialog === 'https://example.com/watch?v=a');
  await page.mouse.click(5, 5);  // the dim area around the box
  await until(page, dialog, null);
  await until(page, focused, 'app');
  assert.equal((await dialogState(host)).url_dialog, null);
  // ⌘U opens it again, empty, with Video still chosen.
  await page.keyboard.press('Control+KeyU');
  await until(page, dialog, ['Video', 'The video is', '']);
  await until(page, focused, 'url');
});

test('Enter and Escape in the input close the dialog and leave the split selected', async (t) => {
  const { page, host } = await openWithSelectedSplit(t, browser, 'korvanta-url-');
  // Escape: closed without a download.
  await openDialog(page);
  await page.keyboard.type('https://example.com/x');
  await page.keyboard.press('Escape');
  await until(page, dialog, null);
  await until(page, focused, 'app');
  assert.equal(await page.evaluate(currentMarker), 0);
  // Enter with a blank text still submits: closed, the refusal in the banner, no panel.
  await openDialog(page);
  await page.keyboard.type('   ');
  assert.equal(await page.$eval('.modal .primary', (e) => e.disabled), true);
  await page.keyboard.press('Enter');
  await until(page, dialog, null);
  await until(page, () => document.querySelector('.error')?.textContent,
              'That doesn\'t look like a link (it should start with https://)');
  await until(page, focused, 'app');
  assert.equal(await page.evaluate(currentMarker), 0);
  const state = await dialogState(host);
  assert.equal(state.phase, null);
  assert.equal(ok(await host.control({ do: 'edit' })).splits[0].confirmed, false);
});

const statusText = () => document.querySelector('.download .download-row .dim')?.textContent ?? null;
const bar = () => {
  const e = document.querySelector('.download > div:last-child');
  return e ? [e.className, e.firstChild.style.width] : null;
};

test('while a download runs URL… is disabled; its Cancel ends it and unfolds the log', async (t) => {
  const { page, host } = await openWithSelectedSplit(t, browser, 'korvanta-url-');
  ok(await host.control({ do: 'download' }));
  await until(page, statusText, 'Fetching video info…');
  assert.deepEqual(await page.evaluate(bar), ['progress indeterminate', '100%']);
  await until(page, () => document.querySelector('.head-actions button:nth-child(2)').disabled, true);
  await page.keyboard.press('Control+KeyU');  // refused while the job runs
  ok(await host.control({ do: 'download_event', stage: 'downloading', fraction: 0.999 }));
  await until(page, statusText, 'Downloading… 99%');
  assert.deepEqual(await page.evaluate(bar), ['progress', '99.9%']);
  assert.equal(await page.evaluate(dialog), null);
  ok(await host.control({ do: 'download_event', lines: ['[download] Destination: a.m4a'] }));
  const label = () => document.querySelector('.download-log .download-row span')?.textContent;
  await until(page, label, 'Downloader output');
  assert.equal(await page.$('.log'), null);
  assert.equal(await page.$('.download-log [title="Close"]'), null);

  await page.click('.download .download-row button');
  await until(page, label, '✗ Download failed');
  assert.equal(await page.$('.download'), null);
  assert.equal(await page.$eval('.download-error', (e) => e.textContent), 'Download cancelled');
  assert.deepEqual(await page.$$eval('.log > div > div', (l) => l.map((e) => e.textContent)),
                   ['[download] Destination: a.m4a']);
  assert.equal(await page.$eval(urlButton, (e) => e.disabled), false);
  const state = await dialogState(host);
  assert.deepEqual([state.running, state.phase, state.show_log], [false, 'failed', true]);
  // The result closes with ×.
  await page.click('.download-log [title="Close"]');
  await until(page, () => document.querySelector('.download-log'), null);
});

test('a finished download shows its file\'s name and opens it', async (t) => {
  const { page, host, music } = await openWithSelectedSplit(t, browser, 'korvanta-url-');
  await writeFile(path.join(music, 'Song <live>.wav'), '');
  ok(await host.control({ do: 'download' }));
  await page.waitForSelector('.download');
  ok(await host.control({ do: 'download_event', done: path.join(music, 'Song <live>.wav') }));
  await until(page, () => document.querySelector('.download-log .ok')?.textContent, '✓ Downloaded');
  assert.equal(await page.$eval('.download-log .ok', (e) => e.title), 'Song <live>.wav');
  assert.equal(await page.$('.download'), null);
  await until(page, () => document.querySelector('.item.selected .item-name')?.textContent,
              'Song <live>.wav');
});

test('the log shows its newest line at the bottom, keeps 300 lines and shows markup as text',
  async (t) => {
    const { page, host } = await openWithSelectedSplit(t, browser, 'korvanta-url-');
    ok(await host.control({ do: 'download' }));
    await page.click('.download-log .download-row button');  // "Show log"
    await page.waitForSelector('.log');
    const markup = '<b>bold</b><img src="x" onerror="window.injected = true">';
    const lines = Array.from({ length: 310 }, (_, i) => (i === 305 ? markup : `line ${i}`));
    ok(await host.control({ do: 'download_event', lines }));
    const texts = () => [...document.querySelectorAll('.log > div > div')].map((e) => e.textContent);
    await until(page, () => document.querySelectorAll('.log > div > div').length, 300);
    assert.deepEqual(await page.evaluate(texts), lines.slice(10));
    assert.deepEqual(await page.evaluate(() => [
      document.querySelectorAll('.log b, .log img').length, window.injected ?? false,
      document.querySelector('.log > div').childElementCount,
    ]), [0, false, 300]);
    // The log overflows; its newest line sits at its bottom edge and the lines read downwards.
    const geometry = await page.evaluate(() => {
      const log = document.querySelector('.log');
      const box = log.getBoundingClientRect();
      const rows = [...log.querySelectorAll(':scope > div > div')].map((e) => e.getBoundingClientRect());
      const bottom = box.bottom - parseFloat(getComputedStyle(log).paddingBottom);
      return {
        overflows: log.scrollHeight > log.clientHeight,
        lastAtBottom: Math.abs(rows.at(-1).bottom - bottom) < 1,
        lastInside: rows.at(-1).top >= box.top,
        firstHidden: rows[0].bottom < box.top,
        downwards: rows.every((r, i) => i === 0 || r.top > rows[i - 1].top),
      };
    });
    assert.deepEqual(geometry, {
      overflows: true, lastAtBottom: true, lastInside: true, firstHidden: true, downwards: true,
    });
    // A new line shows at the bottom too, without any scrolling.
    ok(await host.control({ do: 'download_event', lines: ['line 310'] }));
    await until(page, () => [...document.querySelectorAll('.log > div > div')].at(-1).textContent,
                'line 310');
    assert.equal(await page.evaluate(() => {
      const log = document.querySelector('.log');
      const last = log.querySelector(':scope > div > div:last-child').getBoundingClientRect();
      return Math.abs(last.bottom - (log.getBoundingClientRect().bottom
                                     - parseFloat(getComputedStyle(log).paddingBottom))) < 1;
    }), true);
  });
