// The key map and the editor's bars in headless Chromium, through the Root host
// (tests/ui_host/root_host.cpp): real key presses at the grid, the commands they reach (the host
// logs them instead of running them), whether the page prevented their default, and the
// transport's and the review bar's buttons on a Ready recording.
import assert from 'node:assert/strict';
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

// A folder of two empty recordings, the first selected with a Ready analysis of 100 s at
// 1000 Hz, its presses recorded (`recordPresses`).
async function open(t) {
  const { page, host, music } = await openRootHost(t, browser, {
    prefix: 'korvanta-keys-', files: ['a.wav', 'b.wav'], viewport: { width: 1400, height: 900 },
  });
  await page.waitForSelector('.app .queue .item');
  assert.deepEqual(
    await host.control({ do: 'scan', path: path.join(music, 'a.wav'), ready: { rate: 1000, frames: 100000 } }),
    { ok: true });
  await page.waitForSelector('.transport');
  await recordPresses(page);
  await until(page, focused, 'app');
  return { page, host };
}

// A window listener that records each keydown's code and whether its default was prevented.
async function recordPresses(page) {
  await page.evaluate(() => {
    window.pressed = [];
    window.addEventListener('keydown', (e) => window.pressed.push([e.code, e.defaultPrevented]));
  });
}

// The presses recorded since the last call; the modifiers' own presses, which reach the grid too
// but are not in the map, left out.
async function takePresses(page) {
  return (await page.evaluate(() => window.pressed.splice(0)))
    .filter(([code]) => !/^(Control|Shift|Alt|Meta)(Left|Right)$/.test(code));
}

const focused = () => document.activeElement?.className;

// The commands logged after `press()`, which must end with the sentinel Home ("seek 0"): the
// page sends the events in order, so the sentinel's command comes after the key's own.
async function logged(host, press) {
  await press();
  const deadline = Date.now() + patience;
  const keys = [];
  while (keys.at(-1) !== 'seek 0' && Date.now() < deadline) {
    keys.push(...(await host.control({ do: 'log_keys' })).keys);
    if (keys.at(-1) !== 'seek 0') await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(keys.at(-1), 'seek 0', `no sentinel in ${JSON.stringify(keys)}`);
  return keys.slice(0, -1);
}

test('keys pressed at the grid reach their commands and handled keys lose their default', async (t) => {
  const { page, host } = await open(t);
  await host.control({ do: 'log_keys' });
  const rows = [
    ['Space', 'toggle_play'],
    ['Control+Equal', 'zoom 0.5'],
    ['NumpadAdd', 'zoom 0.5'],
    ['Minus', 'zoom 2'],
    ['NumpadSubtract', 'zoom 2'],
    ['Backspace', 'delete_split'],
    ['Delete', 'delete_split'],
    ['Enter', 'keep_and_next'],
    ['Control+Enter', 'mark_done'],
    ['NumpadEnter', 'keep_and_next'],
    ['Control+NumpadEnter', 'mark_done'],
    ['Tab', 'step_split true'],
    ['Shift+Tab', 'step_split false'],
    ['ArrowDown', 'select_relative 1'],
    ['ArrowUp', 'select_relative -1'],
    ['ArrowLeft', 'step_playhead -5'],
    ['Shift+ArrowLeft', 'step_playhead -0.5'],
    ['Shift+Alt+ArrowLeft', 'step_playhead -0.01'],
    ['ArrowRight', 'step_playhead 5'],
    ['Comma', 'nudge_split -0.01'],
    ['Shift+Period', 'nudge_split 0.1'],
    ['End', 'seek 18446744073709551615'],
    ['KeyC', 'listen_again'],
    ['KeyF', 'toggle_flag'],
    ['KeyG', 'toggle_silence_cut'],
    ['Shift+KeyM', 'add_split'],
    ['KeyP', 'toggle_preview_cuts'],
    ['KeyS', 'snap_split'],
    ['KeyX', 'toggle_part_cut'],
    ['Control+KeyO', 'pick_folder'],
    ['Control+KeyZ', 'undo_redo true'],
    ['Control+Shift+KeyZ', 'undo_redo false'],
    ['Escape', 'clear_selection'],
    // The job shortcuts.
    ['KeyA', 'ab_compare'],
    ['Shift+KeyA', 'ab_compare'],
    ['Control+KeyE', 'export_current'],
    ['Meta+KeyE', 'export_current'],
    ['Control+Shift+KeyE', 'export_done'],
    ['Control+KeyU', 'open_url_dialog'],
    ['Meta+Shift+KeyU', 'open_url_dialog'],
    // Not handled: they keep their default.
    ['Shift+KeyZ', null],
    ['KeyZ', null],
    ['Control+KeyC', null],
    ['KeyQ', null],
    ['F2', null],
    ['Control+KeyA', null],
    ['Shift+KeyE', null],
    ['KeyU', null],
  ];
  for (const [key, command] of rows) {
    const keys = await logged(host, async () => {
      await page.keyboard.press(key);
      await page.keyboard.press('Home');
    });
    assert.deepEqual(keys, command ? [command] : [], key);
    assert.deepEqual(await takePresses(page),
                     [[key.split('+').at(-1), command !== null], ['Home', true]], key);
    assert.equal(await page.evaluate(focused), 'app', `${key} keeps the focus on the grid`);
  }
});

test('the physical code decides, not the typed key', async (t) => {
  const { page, host } = await open(t);
  await host.control({ do: 'log_keys' });
  const cdp = await page.context().newCDPSession(page);
  const send = async (code, key, keyCode) => {
    for (const type of ['keyDown', 'keyUp'])
      await cdp.send('Input.dispatchKeyEvent', { type, code, key, windowsVirtualKeyCode: keyCode });
  };
  const keys = await logged(host, async () => {
    await send('KeyM', ';', 77);  // the US M position typing another character
    await send('Semicolon', 'm', 186);  // a key typing M elsewhere
    await send('KeyA', 'q', 65);  // the US A position typing Q (an AZERTY layout)
    await send('KeyQ', 'a', 81);  // the key typing A there
    await page.keyboard.press('Home');
  });
  assert.deepEqual(keys, ['add_split', 'ab_compare']);
  assert.deepEqual(await page.evaluate(() => window.pressed.splice(0)),
                   [['KeyM', true], ['Semicolon', false], ['KeyA', true], ['KeyQ', false],
                    ['Home', true]]);
});

test('with the rename input open, Space is left to it', async (t) => {
  const { page, host } = await open(t);
  await host.control({ do: 'log_keys' });
  assert.deepEqual(await host.control({ do: 'renaming', value: true }), { ok: true });
  // The guard reaches the page with the next batch; until then the handler itself ignores keys.
  await until(page, async () => {
    window.pressed = [];
    document.querySelector('.app').dispatchEvent(
      new KeyboardEvent('keydown', { code: 'Space', key: ' ', bubbles: true, cancelable: true }));
    return window.pressed[0]?.[1];
  }, false);
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => window.pressed.at(-1)), ['Space', false]);
  // The presses that reached the grid (the ones dispatched at it above) ran nothing: the key map
  // checks the guard itself. The C++ tests of the key map show it for a press that arrives before
  // the page knows the guard; here the host may not have read every press yet.
  assert.deepEqual((await host.control({ do: 'log_keys' })).keys, []);
});

test('in a folder without recordings, R opens nothing and the keys after it still work', async (t) => {
  const { page, host } = await openRootHost(t, browser, { prefix: 'korvanta-keys-', files: [] });
  await page.waitForSelector('.app');
  await until(page, focused, 'app');
  await recordPresses(page);
  await page.keyboard.press('KeyR');
  await page.keyboard.press('Control+KeyO');
  // The page sends the presses in order, so the picker shows only when R left the key map on.
  await hostUntil(host, { do: 'state' }, (s) => s.picker, 'Open a folder of recordings');
  ok(await host.control({ do: 'pick' }));
  await until(page, focused, 'app');
  await page.keyboard.press('Tab');
  assert.deepEqual(await takePresses(page), [['KeyR', true], ['KeyO', true], ['Tab', true]]);
  assert.equal(await page.evaluate(focused), 'app');
});

test('the transport plays and zooms; the steppers change a value, Re-detect the suggestions', async (t) => {
  const { page, host } = await open(t);
  await host.control({ do: 'player_commands' });
  await page.click('.transport .play');
  await until(page, () => document.querySelector('.transport .play') !== null, true);
  const deadline = Date.now() + patience;
  let commands = [];
  while (!commands.includes('toggle') && Date.now() < deadline)
    commands.push(...(await host.control({ do: 'player_commands' })).commands);
  assert.ok(commands.includes('toggle'), JSON.stringify(commands));

  const zoom = () => document.querySelector('.transport .zoom').textContent;
  await until(page, zoom, '20 s view');
  await page.click('.transport .zoom + button');  // "+"
  await until(page, zoom, '10 s view');
  await page.click('.transport .spacer + button');  // "−"
  await page.click('.transport .spacer + button');
  await until(page, zoom, '40 s view');

  assert.deepEqual(await host.control({
    do: 'splits', splits: [{ at: 20000, confirmed: true }, { at: 60000, confirmed: false }],
  }), { ok: true });
  const values = () => [...document.querySelectorAll('.detect .value')].map((e) => e.textContent);
  const counts = () => [...document.querySelectorAll('.review-status .count')].map((e) => e.textContent);
  await until(page, counts, ['3 tracks', '1 confirmed', '1 to review']);
  await page.click('.detect button:nth-of-type(1)');  // the threshold's "−"
  await page.click('.detect button:nth-of-type(4)');  // the shortest silence's "+"
  await until(page, values, ['-48 dB', '1.75 s']);
  const edit = await host.control({ do: 'edit' });
  assert.deepEqual(edit.splits, [{ at: 20000, confirmed: true }, { at: 60000, confirmed: false }]);
  assert.equal(edit.threshold_db, -48);

  await page.click('.detect .primary');
  await until(page, counts, ['2 tracks', '1 confirmed', '0 to review']);
  assert.deepEqual((await host.control({ do: 'edit' })).splits, [{ at: 20000, confirmed: true }]);
});
