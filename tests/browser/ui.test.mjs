// The page script in headless Chromium, driving the test application (tests/ui_host/test_app.hpp)
// over the loopback bridge: every event goes through the page, the WebSocket and the C++ view,
// and every answer comes back as a patch batch that the page applies.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openHostPage, patience } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// A page of a host of its own, showing the application.
async function open(t) {
  const { page } = await openHostPage(t, browser);
  await page.waitForSelector('.counter');
  return page;
}

const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent,
                                                 selector);
const focused = (page) => page.evaluate(() => document.activeElement?.className);

// Waits until the element shows `want`; fails with what it shows instead.
async function shows(page, selector, want) {
  try {
    await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w,
                               [selector, want], { timeout: patience });
  } catch {
    assert.equal(await textOf(page, selector), want, `${selector} after waiting`);
  }
}

test('a click updates the text', async (t) => {
  const page = await open(t);
  await shows(page, '.counter', 'count: 0');
  await page.click('.counter');
  await shows(page, '.counter', 'count: 1');
  await page.click('.counter');
  await shows(page, '.counter', 'count: 2');
});

test('200 characters typed at full speed all arrive in order', async (t) => {
  const page = await open(t);
  // The input took the focus when it was mounted.
  assert.equal(await focused(page), 'typing');
  // Spaces too: the input stops every key from reaching the key table, which prevents Space.
  const typed = 'The quick brown fox jumps over the lazy dog, 0123456789; '.repeat(4).slice(0, 200);
  assert.equal(typed.length, 200);
  await page.keyboard.type(typed);
  await shows(page, '.inputs', 'inputs: 200');
  await shows(page, '.echo', typed);
  assert.equal(await page.inputValue('.typing'), typed);
});

test('Tab with its prevent rule leaves the focus where it was', async (t) => {
  const page = await open(t);
  assert.equal(await focused(page), 'typing');
  await page.keyboard.press('Tab');
  await page.keyboard.type('x');  // once this arrives, the Tab was handled before it
  await shows(page, '.echo', 'x');
  assert.equal(await focused(page), 'typing');
  // Without a rule, Tab moves on as usual.
  await page.focus('.counter');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'press');
});

test('Space on a focused button with the key table does not click it', async (t) => {
  const page = await open(t);
  await page.focus('.press');
  await page.keyboard.press('Space');
  await shows(page, '.keys', 'keys: Space');
  // Enter is not in the table and clicks; if Space had clicked too, there would be two presses.
  await page.keyboard.press('Enter');
  await shows(page, '.keys', 'keys: Space Enter');
  await shows(page, '.presses', 'presses: 1');
  // A table row with a modifier: Ctrl+K is prevented, K alone is not.
  const prevented = await page.evaluate(() => {
    const e1 = new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true,
                                              bubbles: true, cancelable: true });
    const e2 = new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', bubbles: true,
                                              cancelable: true });
    const b = document.querySelector('.press');
    b.dispatchEvent(e1);
    b.dispatchEvent(e2);
    return [e1.defaultPrevented, e2.defaultPrevented];
  });
  assert.deepEqual(prevented, [true, false]);
  await shows(page, '.keys', 'keys: Space Enter KeyK KeyK');
  // Every event before the last key has had its answer by now, a click from Space included.
  assert.equal(await page.textContent('.presses'), 'presses: 1');
});

test('the rectangle query answers the element\'s box', async (t) => {
  const page = await open(t);
  const box = () => page.evaluate(() => {
    const r = document.querySelector('.box').getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].join(',');
  });
  assert.equal(await box(), '600,40,123.5,45');
  await page.click('.measure');
  await shows(page, '.rect', 'rect: 600,40,123.5,45');
  await page.evaluate(() => {
    Object.assign(document.querySelector('.box').style, { left: '321.25px', width: '10px' });
  });
  await page.click('.measure');
  await shows(page, '.rect', `rect: ${await box()}`);
  assert.equal(await textOf(page, '.rect'), 'rect: 321.25,40,10,45');
});

test('a query for a removed element fails, and its new element answers', async (t) => {
  const page = await open(t);
  await page.click('.toggle-box');
  await page.waitForSelector('.box', { state: 'detached' });
  await page.click('.measure');
  await shows(page, '.rect', 'rect: error the element is gone');
  await page.click('.toggle-box');
  await page.click('.measure');
  await shows(page, '.rect', 'rect: 600,40,123.5,45');
});

test('an evaluation returns its value, or the error it threw', async (t) => {
  const page = await open(t);
  await page.click('.eval');
  await shows(page, '.evaluated', 'evaluated: value [3,"three",{"four":4},"Korvanta"]');
  await page.click('.eval-error');
  await shows(page, '.evaluated', 'evaluated: error Error: boom');
});

test('a reordered keyed list keeps its DOM nodes and their focus', async (t) => {
  const page = await open(t);
  await shows(page, '.list', 'abcde');
  await page.evaluate(() => {
    window.rows = new Map([...document.querySelectorAll('.list li')].map((n) => [n.textContent, n]));
  });
  const sameNodes = () => page.evaluate(() => {
    const now = [...document.querySelectorAll('.list li')];
    return now.length === 5 && now.every((n) => window.rows.get(n.textContent) === n);
  });
  await page.click('.reverse');
  await shows(page, '.list', 'edcba');
  assert.equal(await sameNodes(), true);
  // A focused item that moves (e goes to the end) keeps the focus.
  await page.evaluate(() => window.rows.get('e').focus());
  await page.evaluate(() => document.querySelector('.rotate').click());
  await shows(page, '.list', 'dcbae');
  assert.equal(await sameNodes(), true);
  assert.equal(await page.evaluate(() => document.activeElement === window.rows.get('e')), true);
});

test('resize events come from a ResizeObserver', async (t) => {
  const page = await open(t);
  await shows(page, '.size', 'size: 100x30');  // the first observation
  await page.evaluate(() => { document.querySelector('.resizable').style.width = '180.5px'; });
  await shows(page, '.size', 'size: 180.5x30');
});

test('a scroll event tells where the element is scrolled and how much of it shows', async (t) => {
  const page = await open(t);
  await page.evaluate(() => { document.querySelector('.scroller').scrollTop = 60; });
  await shows(page, '.scrolled', 'scrolled: 60 40');
});

test('a reloaded page gets the whole tree and its focus again', async (t) => {
  const page = await open(t);
  await page.click('.counter');
  await shows(page, '.counter', 'count: 1');
  await page.reload();
  await shows(page, '.counter', 'count: 1');
  await page.waitForFunction(() => document.activeElement?.className === 'typing');
  await page.click('.counter');
  await shows(page, '.counter', 'count: 2');
});
