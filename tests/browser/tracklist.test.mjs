// The track list, the title editor and the paste and delete dialogs in headless Chromium, through
// the Root host (tests/ui_host/root_host.cpp): Root and its App on far ends, the recordings empty
// files whose analyses and splits the host's control lines put in place; and which keys reach the
// key map while the title editor or the delete dialog is open.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { hostUntil, launchBrowser, ok, openRootHost, patience, until } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// 100 s at 1000 Hz: a.wav gets `splits` (by default three, so four parts).
const kSplits = [{ at: 20000, confirmed: true }, { at: 50000 }, { at: 80000, confirmed: true }];

async function open(t, { splits = kSplits, viewport = { width: 1280, height: 820 } } = {}) {
  const { page, host, music, data } = await openRootHost(t, browser, {
    prefix: 'korvanta-tracks-', files: ['a.wav', 'b.wav'], viewport,
  });
  await page.waitForSelector('.app .queue .item.selected');
  const a = path.join(music, 'a.wav');
  for (const p of [a, path.join(music, 'b.wav')])
    ok(await host.control({ do: 'scan', path: p, ready: { rate: 1000, frames: 100000 } }));
  ok(await host.control({ do: 'splits', name: 'a.wav', splits }));
  await page.waitForSelector(`.tracks .track:nth-child(${splits.length + 1})`);
  return { page, host, music, data };
}

// Waits until the host's answer to `command` has `want` in `field`.
const untilHost = (host, command, field, want) =>
  hostUntil(host, command, (a) => ok(a)[field], want);

const rowClasses = () => [...document.querySelectorAll('.tracks .track')].map((e) => e.className);
// The focused element: its class and, inside a track row, the row's number.
const focused = () => {
  const e = document.activeElement;
  const row = e?.closest('.track');
  return row ? `${e.className} ${row.querySelector('.num').textContent}` : e?.className;
};
const titles = { do: 'titles' };
const state = { do: 'state' };

test('a row click plays its part; its rename button and drop toggle do not', async (t) => {
  const { page, host } = await open(t);
  await page.click('.track:nth-child(2) .t');
  await untilHost(host, state, 'position', 20000);
  await until(page, rowClasses, ['track', 'track current', 'track', 'track']);
  await page.click('.track:nth-child(3) .drop-toggle');
  await until(page, rowClasses, ['track', 'track current', 'track dropped-row', 'track']);
  await page.click('.track:nth-child(4) .rename');
  await until(page, focused, 'title-input 4');
  // Nothing played: the position and the current row stay where the first click put them.
  assert.equal(ok(await host.control(state)).position, 20000);
  await until(page, rowClasses, ['track', 'track current', 'track dropped-row', 'track']);
  assert.equal(await page.$('.track:nth-child(4) .rename'), null);
});

test('the title editor stores typed text and walks the rows with Tab and Shift+Tab', async (t) => {
  const { page, host } = await open(t);
  await page.click('.track:nth-child(1) .rename');
  await until(page, focused, 'title-input 1');
  // 200 characters at full speed arrive in order.
  // (The stored title is trimmed, so the text ends in a letter.)
  const letters = 'abcdefghij klmnopqrstuvwxyz.';
  const typed = Array.from({ length: 200 }, (_, i) => letters[i % letters.length]).join('');
  await page.keyboard.type(typed);
  await page.keyboard.press('Tab');
  await until(page, focused, 'title-input 2');
  await untilHost(host, titles, 'titles', [typed, '', '', '']);
  // Tab on a blank input stores the suggestion; Shift+Tab walks back.
  await page.keyboard.type('   ');
  await page.keyboard.press('Shift+Tab');
  await until(page, focused, 'title-input 1');
  await untilHost(host, titles, 'titles', [typed, 'Track 2', '', '']);
  assert.equal(await page.inputValue('.title-input'), typed);
  // Escape stores nothing and gives the focus back to the grid.
  await page.keyboard.type(' and more');
  await page.keyboard.press('Escape');
  await until(page, focused, 'app');
  await untilHost(host, titles, 'editing', null);
  assert.deepEqual(ok(await host.control(titles)).titles, [typed, 'Track 2', '', '']);
  // Enter on the last row closes the editor.
  await page.click('.track:nth-child(4) .rename');
  await until(page, focused, 'title-input 4');
  await page.keyboard.type('Last');
  await page.keyboard.press('Enter');
  await until(page, focused, 'app');
  await untilHost(host, titles, 'titles', [typed, 'Track 2', '', 'Last']);
  // A click elsewhere commits through the blur.
  await page.click('.track:nth-child(3) .rename');
  await until(page, focused, 'title-input 3');
  await page.keyboard.type('Blurred');
  await page.click('.keys');
  await untilHost(host, titles, 'titles', [typed, 'Track 2', 'Blurred', 'Last']);
  assert.equal(ok(await host.control(titles)).editing, null);
  await until(page, () => document.querySelector('.track:nth-child(3) .title')?.textContent,
              'Blurred');
});

test('a pasted tracklist shows its count and preview, and command Enter applies it', async (t) => {
  const { page, host } = await open(t);
  ok(await host.control({ do: 'paste', text: '' }));
  await page.waitForSelector('.modal textarea');
  await until(page, () => document.activeElement?.tagName, 'TEXTAREA');
  await page.keyboard.type('1. One (3:00)\n');
  await page.keyboard.insertText('2. Two\n3) Three 4:12\n\n4. Four\n5. Five');
  const match = () => document.querySelector('.match')?.textContent;
  await until(page, match, '5 titles for 4 kept tracks — the extra titles will be ignored');
  await until(page, () => [...document.querySelectorAll('.preview li')].map((e) => e.textContent),
              ['One', 'Two', 'Three', 'Four', 'Five']);
  await page.keyboard.press('Control+Enter');
  await untilHost(host, titles, 'titles', ['One', 'Two', 'Three', 'Four']);
  assert.equal(ok(await host.control(titles)).paste, null);
  await until(page, () => document.querySelector('.modal'), null);
  await until(page, () => document.activeElement?.className, 'app');

  // Escape, Cancel and the backdrop close it and change nothing.
  for (const close of [
    () => page.keyboard.press('Escape'),
    () => page.click('.modal-actions button:not(.primary)'),
    () => page.mouse.click(5, 5),
  ]) {
    ok(await host.control({ do: 'paste', text: 'X\nY' }));
    await page.waitForSelector('.modal textarea');
    await until(page, () => document.activeElement?.tagName, 'TEXTAREA');
    await page.click('.modal h2');  // a click in the box keeps it
    await page.focus('.modal textarea');
    await close();
    await untilHost(host, titles, 'paste', null);
    assert.deepEqual(ok(await host.control(titles)).titles, ['One', 'Two', 'Three', 'Four']);
  }
});

test('the delete dialog keeps the file unless confirmed, then moves it to the Trash', async (t) => {
  const { page, host, music, data } = await open(t);
  ok(await host.control({ do: 'trash' }));
  const a = path.join(music, 'a.wav');
  const openDialog = async (n) => {
    await page.click(`.queue .item:nth-child(${n}) .item-trash`);
    await page.waitForSelector('.modal .delete-name');
    await until(page, () => document.activeElement?.className, 'modal');
  };
  for (const cancel of [
    () => page.keyboard.press('Escape'),
    () => page.click('.modal-actions button:not(.danger)'),
    () => page.mouse.click(5, 5),
    // Tab puts the focus on Cancel; Enter there cancels instead of confirming.
    async () => {
      await page.keyboard.press('Tab');
      await until(page, () => document.activeElement?.textContent, 'CancelEsc');
      await page.keyboard.press('Enter');
    },
  ]) {
    await openDialog(1);
    await page.click('.modal .delete-name');  // a click in the box keeps it
    assert.equal(ok(await host.control(state)).confirm_delete, a);
    await cancel();
    await untilHost(host, state, 'confirm_delete', null);
    await until(page, () => document.querySelector('.modal'), null);
    assert.ok(existsSync(a));
  }
  await openDialog(1);
  assert.equal(await page.textContent('.delete-name'), 'a.wav');
  await page.keyboard.press('Enter');
  await until(page, () => [...document.querySelectorAll('.item-name')].map((e) => e.textContent),
              ['b.wav']);
  assert.ok(!existsSync(a));
  assert.ok(existsSync(path.join(data, 'Trash', 'files', 'a.wav')));

  // A refusal shows in the banner once the dialog has closed.
  ok(await host.control({ do: 'exporting', name: 'b.wav' }));
  await openDialog(1);
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('.error')?.textContent,
              'Wait for the export to finish before deleting.');
  await until(page, () => document.querySelector('.modal'), null);
  assert.ok(existsSync(path.join(music, 'b.wav')));
});

test('the current row scrolls into view as the playhead crosses parts', async (t) => {
  const splits = Array.from({ length: 19 }, (_, i) => ({ at: (i + 1) * 5000 }));
  const { page, host } = await open(t, { splits });
  const visible = (n) => {
    const list = document.querySelector('.tracks').getBoundingClientRect();
    const row = document.querySelector('.track.current');
    if (row?.querySelector('.num').textContent !== String(n)) return 'not current';
    const r = row.getBoundingClientRect();
    return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
  };
  await until(page, visible, true, 1);
  assert.equal(await page.$eval('.tracks', (e) => e.scrollTop), 0);
  for (const n of [12, 20, 3]) {
    ok(await host.control({ do: 'player', position: (n - 1) * 5000 + 100 }));
    await until(page, visible, true, n);
  }
});

test('a long list scrolls through rows rendered near its view, as high as a short list\'s', async (t) => {
  const { page, host } = await open(t, { splits: [{ at: 50000 }] });
  const short = await page.$eval('.tracks .track', (e) => e.getBoundingClientRect().height);
  // 1000 parts of 100 frames.
  const splits = Array.from({ length: 999 }, (_, i) => ({ at: (i + 1) * 100 }));
  ok(await host.control({ do: 'splits', name: 'a.wav', splits }));
  await page.waitForSelector('.tracks.windowed');
  const list = await page.$eval('.tracks', (e) => ({
    scroll: e.scrollHeight, rows: e.querySelectorAll('.track').length,
    height: e.querySelector('.track').getBoundingClientRect().height,
  }));
  assert.equal(list.scroll, 1000 * 28);
  assert.ok(list.rows < 100, `${list.rows} rows rendered`);
  assert.equal(list.height, 28);
  assert.ok(Math.abs(short - 28) < 1.5, `a short list's row is ${short} px high`);
  // The numbers of the rows that show in the list, top to bottom; none missing.
  const shown = () => {
    const box = document.querySelector('.tracks').getBoundingClientRect();
    const rows = [...document.querySelectorAll('.tracks .track')].filter((r) => {
      const b = r.getBoundingClientRect();
      return b.bottom > box.top + 1 && b.top < box.bottom - 1;
    });
    const numbers = rows.map((r) => Number(r.querySelector('.num').textContent));
    const gapless = numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1);
    return gapless && rows.length >= 6 ? numbers[0] : `${numbers}`;
  };
  for (const row of [500, 40, 994]) {
    await page.$eval('.tracks', (e, top) => { e.scrollTop = top; }, (row - 1) * 28);
    await until(page, shown, row);
  }
  // The playhead moves into part 800: its row becomes current and is scrolled into view.
  ok(await host.control({ do: 'player', position: 799 * 100 + 50 }));
  await until(page, () => {
    const box = document.querySelector('.tracks').getBoundingClientRect();
    const r = document.querySelector('.track.current');
    if (r?.querySelector('.num').textContent !== '800') return 'not current';
    const b = r.getBoundingClientRect();
    return b.top >= box.top - 0.5 && b.bottom <= box.bottom + 0.5;
  }, true);
});

// The entries of `field` in the host's answers to `command`, collected until the last one is
// `last`; fails when it does not come. The player's commands ("player_commands", "commands") and
// the key map's logged commands ("log_keys", "keys") are handed out once each.
async function collectUntil(host, command, field, last) {
  const deadline = Date.now() + patience;
  const got = [];
  while (got.at(-1) !== last && Date.now() < deadline) {
    got.push(...ok(await host.control({ do: command }))[field]);
    if (got.at(-1) !== last) await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(got.at(-1), last, JSON.stringify(got));
  return got;
}
const playerCommandsUntil = (host, last) => collectUntil(host, 'player_commands', 'commands', last);
const keysUntil = (host, last) => collectUntil(host, 'log_keys', 'keys', last);

test('T opens the title editor on the part under the playhead; once it closes, Space plays', async (t) => {
  const { page, host } = await open(t);
  await until(page, focused, 'app');
  for (const [position, row] of [[30000, 2], [85000, 4]]) {
    ok(await host.control({ do: 'player', position }));
    await until(page, () => document.querySelector('.track.current .num')?.textContent, String(row));
    await page.keyboard.press('KeyT');
    await until(page, focused, `title-input ${row}`);
    assert.equal(ok(await host.control(titles)).editing, row - 1);
    if (row !== 4) await page.keyboard.press('Escape');
  }
  // Enter on the last row stores the title and gives the keyboard back to the grid.
  await page.keyboard.type('Encore');
  await page.keyboard.press('Enter');
  await until(page, focused, 'app');
  await untilHost(host, titles, 'titles', ['', '', '', 'Encore']);
  ok(await host.control({ do: 'player_commands' }));
  await page.keyboard.press('Space');
  assert.deepEqual(await playerCommandsUntil(host, 'toggle'), ['toggle']);
});

test('Space, arrows and letters typed into a title reach the input, not the key map', async (t) => {
  const { page, host } = await open(t);
  ok(await host.control({ do: 'player', position: 85000 }));
  await until(page, () => document.querySelector('.track.current .num')?.textContent, '4');
  await page.click('.track:nth-child(4) .rename');
  await until(page, focused, 'title-input 4');
  ok(await host.control({ do: 'log_keys' }));
  ok(await host.control({ do: 'player_commands' }));
  // M, X, P and Space are shortcuts at the grid; the arrows move the caret here.
  await page.keyboard.type('ab');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('m x');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.type('p');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await until(page, () => document.querySelector('.title-input')?.value, 'am xbp');
  await page.keyboard.press('Enter');
  await until(page, focused, 'app');
  await untilHost(host, titles, 'titles', ['', '', '', 'am xbp']);
  // A key at the grid is logged after everything typed before it.
  await page.keyboard.press('Home');
  assert.deepEqual(await keysUntil(host, 'seek 0'), ['seek 0']);
  assert.deepEqual(ok(await host.control({ do: 'player_commands' })).commands, []);
});

test('while the delete dialog is open no key reaches the key map', async (t) => {
  const { page, host, music } = await open(t);
  const splits = ok(await host.control({ do: 'edit' })).splits;
  // First with the map's commands run (their effects would show), then with them logged.
  for (const logging of [false, true]) {
    if (logging) ok(await host.control({ do: 'log_keys' }));
    ok(await host.control({ do: 'player_commands' }));
    await page.click('.queue .item:nth-child(1) .item-trash');
    await until(page, focused, 'modal');
    for (const key of ['Space', 'KeyM', 'ArrowLeft', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'KeyX'])
      await page.keyboard.press(key);
    await page.keyboard.press('Escape');
    await until(page, focused, 'app');
    assert.equal(ok(await host.control(state)).confirm_delete, null);
    await page.keyboard.press('Home');
    if (logging) {
      assert.deepEqual(await keysUntil(host, 'seek 0'), ['seek 0']);
      assert.deepEqual(ok(await host.control({ do: 'player_commands' })).commands, []);
    } else {
      assert.deepEqual(await playerCommandsUntil(host, 'seek'), ['seek']);
    }
    const now = ok(await host.control(state));
    assert.deepEqual([now.selected, now.recordings[0]], [0, path.join(music, 'a.wav')]);
    assert.deepEqual(ok(await host.control({ do: 'edit' })).splits, splits);
    await until(page, rowClasses, ['track current', 'track', 'track', 'track']);
  }
});
