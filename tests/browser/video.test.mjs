// The video preview in headless Chromium, through the Root host (tests/ui_host/root_host.cpp):
// the sync calls that the page hears while the host moves the playhead and the clock, and the
// source's fallback from the media server's loopback URL to the page's "/media/" route and then
// to the message.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openRootHost, until } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// A Root host on a folder holding one recording, "clip.mp4", whose bytes are not a video; the
// page is open on it. The preview shows once `ready` makes its analysis Ready at 1000 Hz, so
// that a frame is a millisecond.
async function open(t) {
  const opened = await openRootHost(t, browser, { prefix: 'korvanta-video-', files: ['clip.mp4'] });
  const clip = path.join(opened.music, 'clip.mp4');
  await writeFile(clip, 'not a video');
  await opened.page.waitForSelector('.app .queue .item');
  const ready = async () => {
    assert.deepEqual(
      await opened.host.control({ do: 'scan', path: clip, ready: { rate: 1000, frames: 600000 } }),
      { ok: true });
    await opened.page.waitForSelector('#video-preview');
  };
  return { ...opened, ready };
}

// Replaces the sync operation of every page object that a preview defines with a recorder of its
// calls ([t, playing, hard] in `window.syncCalls`), from the first call on.
function recordSyncCalls() {
  window.syncCalls = [];
  let current;
  Object.defineProperty(window, 'korvantaVideo', {
    configurable: true,
    get: () => current,
    set: (object) => {
      current = object;
      current.sync = (...call) => window.syncCalls.push(call);
    },
  });
}

const calls = () => window.syncCalls;
// The calls with their times to the millisecond, on both sides of a comparison.
const roundedCalls = () => window.syncCalls.map(([t, ...rest]) => [Math.round(t * 1000), ...rest]);
const rounded = (list) => list.map(([t, ...rest]) => [Math.round(t * 1000), ...rest]);
const loaded = () => {
  document.getElementById('video-preview').dispatchEvent(new Event('loadedmetadata'));
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('the page hears of the first render, a load, a start, a stop and a seek at once', async (t) => {
  const { page, host, ready } = await open(t);
  await page.evaluate(recordSyncCalls);
  await ready();
  const want = [[0, false, true]];
  await until(page, calls, want);

  await page.evaluate(loaded);
  want.push([0, false, true]);
  await until(page, calls, want);

  await host.control({ do: 'player', playing: true });
  want.push([0, true, true]);
  await until(page, calls, want);

  // Two seconds of playback in 16 ms steps: a call every 16th step, once more than 0.25 s has
  // passed (0.256 s), so 7 calls in 2 s.
  assert.deepEqual(await host.control({ do: 'steady', steps: 125, ms: 16 }), { ok: true });
  for (let k = 1; k <= 7; ++k) want.push([k * 0.256, true, false]);
  await until(page, roundedCalls, rounded(want));

  await host.control({ do: 'player', playing: false });
  want.push([2, false, true]);
  await until(page, roundedCalls, rounded(want));

  // A click on a new position while paused: one call, and nothing after it.
  await host.control({ do: 'player', position: 7500 });
  want.push([7.5, false, true]);
  await until(page, roundedCalls, rounded(want));
  await pause(300);
  assert.deepEqual(await page.evaluate(roundedCalls), rounded(want));
});

test('a file that is not a video falls back to the route, then shows the message', async (t) => {
  const { page, ready } = await open(t);
  // Every source the element is given, from its insertion on.
  await page.evaluate(() => {
    window.sources = [];
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes' && r.target.id === 'video-preview') {
          window.sources.push(r.target.getAttribute('src'));
        }
        for (const n of r.addedNodes || []) {
          const v = n.querySelector && n.querySelector('#video-preview');
          if (v) window.sources.push(v.getAttribute('src'));
        }
      }
    }).observe(document, { subtree: true, childList: true, attributes: true,
                           attributeFilter: ['src'] });
  });
  await ready();
  const message = () => document.querySelector('.video-preview .video-failed')?.textContent;
  await until(page, message, "This video can't be shown here (its format isn't supported by the " +
                             "system's web view). Its audio plays and splits as usual.");
  const sources = await page.evaluate(() => window.sources);
  assert.equal(sources.length, 2, sources.join(' '));
  assert.match(sources[0], /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\.mp4$/);
  assert.equal(sources[1], `/media/${sources[0].slice(sources[0].lastIndexOf('/') + 1)}`);
  assert.equal(await page.evaluate(() => document.getElementById('video-preview').muted), true);

  await page.evaluate(loaded);
  await until(page, message, undefined);
  assert.equal(await page.evaluate(() => document.getElementById('video-preview').getAttribute('src')),
               sources[1]);
});
