// The editor pane's file name header in headless Chromium, through the Root host
// (tests/ui_host/root_host.cpp): the rename input's Enter, blur and Escape checked against the
// files on disk, its keys kept from the key map, and typing at full speed.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { after, before, test } from 'node:test';

import {
  currentMarker, focused, launchBrowser, ok, openWithSelectedSplit, until,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// The heading's stem, or the input's value while it is open.
const shown = () => {
  const input = document.querySelector('.file-name .name-input');
  return input ? `input ${input.value}` : document.querySelector('.file-name .title')?.firstChild?.textContent;
};
const recordings = (music) => readdirSync(music).filter((n) => n.endsWith('.wav')).sort();

// Opens the rename input with the "✎" button; it takes the focus and shows the stem.
async function openInput(page, stem) {
  await page.click('.file-name .rename');
  await until(page, focused, 'title-input name-input');
  await until(page, shown, `input ${stem}`);
}

test('Enter and blur rename the file; Escape, a blank and an unchanged name do not', async (t) => {
  const { page, host, music } = await openWithSelectedSplit(t, browser, 'korvanta-name-');
  const rows = [
    // what is typed over the stem (null: nothing), how the input is left, the stem after it
    { typed: null, leave: 'Enter', after: 'a' },
    { typed: '   ', leave: 'Enter', after: 'a' },
    { typed: 'not this', leave: 'Escape', after: 'a' },
    { typed: 'live set', leave: 'Enter', after: 'live set' },
    { typed: 'by blur', leave: 'blur', after: 'by blur' },
  ];
  let stem = 'a';
  for (const row of rows) {
    const what = `${row.typed} then ${row.leave}`;
    await openInput(page, stem);
    if (row.typed !== null) {
      await page.keyboard.press('Control+A');
      await page.keyboard.type(row.typed);
      await until(page, shown, `input ${row.typed}`);
    }
    if (row.leave === 'blur') await page.click('.sidebar .brand');
    else await page.keyboard.press(row.leave);
    stem = row.after;
    await until(page, shown, stem);
    assert.deepEqual(recordings(music), [`${stem}.wav`, 'b.wav'].sort(), what);
    // The grid has the focus again, no refusal shows, and the key map did not see Enter or
    // Escape: the split stays selected.
    await until(page, focused, 'app');
    assert.equal(ok(await host.control({ do: 'state' })).error, null, what);
    assert.equal(await page.evaluate(currentMarker), 0, what);
  }
  // The list and the window title follow the last rename.
  assert.equal(ok(await host.control({ do: 'state' })).title, 'by blur.wav — Korvanta');
});

test('200 characters typed at full speed into the rename input all arrive', async (t) => {
  const { page, music } = await openWithSelectedSplit(t, browser, 'korvanta-name-');
  await openInput(page, 'a');
  await page.keyboard.press('Control+A');
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789 ';
  const typed = Array.from({ length: 200 }, (_, i) => alphabet[i % alphabet.length]).join('');
  await page.keyboard.type(typed);
  assert.equal(await page.inputValue('.name-input'), typed);
  // The last value the App holds names the file. Names are cut to 180 characters, so the first
  // 20 go first: the name then ends with the last character typed.
  await page.keyboard.press('Home');
  for (let i = 0; i < 20; ++i) await page.keyboard.press('Delete');
  await until(page, shown, `input ${typed.slice(20)}`);
  await page.keyboard.press('Enter');
  await until(page, shown, typed.slice(20));
  assert.deepEqual(recordings(music), ['b.wav', `${typed.slice(20)}.wav`]);
});
