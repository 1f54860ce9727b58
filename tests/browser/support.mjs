// What the browser tests and the round-trip benchmark share: the test UI host (a loopback server
// of the test application, tests/ui_host/) and headless Chromium with a profile of its own.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

// Starts a host program, by default the one named by $KORVANTA_UI_HOST, with `args` and the
// environment changed by `env`; it prints its page's URL on its first line and ends when its
// standard input closes. A host that takes control lines (the Root host) answers each with one
// line: `control(command)` sends the command as JSON and resolves to the parsed answer.
export async function startHost({ program = process.env.KORVANTA_UI_HOST, args = [], env = {} } = {}) {
  if (!program) throw new Error('KORVANTA_UI_HOST must name the korvanta_ui_host program');
  const child = spawn(program, args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...env },
  });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const url = await new Promise((resolve, reject) => {
    nextLine().then(resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the UI host ended with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    url,
    async control(command) {
      const answer = nextLine();
      child.stdin.write(`${JSON.stringify(command)}\n`);
      return JSON.parse(await answer);
    },
    // Closes the host's standard input and waits for it to end; kills it when it does not.
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill(), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Debian's Chromium, headless, with a fresh profile folder that is removed on close.
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'korvanta-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KORVANTA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A page of a host of its own (started with `host`, the options of startHost), in a viewport of
// `viewport` when given; both are closed when the test `t` ends.
export async function openHostPage(t, browser, { host: options, viewport } = {}) {
  const host = await startHost(options);
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await host.stop();
  });
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(host.url);
  return { page, host };
}

// How long, in milliseconds, a page or a host may take to show a change on a busy machine.
export const patience = 30000;

// Waits until fn, run in the page with `arg`, returns `want`; fails with what it returned last.
export async function until(page, fn, want, arg) {
  const deadline = Date.now() + patience;
  let got;
  for (;;) {
    got = await page.evaluate(fn, arg);
    if (isDeepStrictEqual(got, want) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(got, want);
}

// Polls the host's answer to `command` until `pick` of it equals `want`, and returns that answer.
// The page's events reach the host on its socket and the control lines on its standard input, so
// a state that an event changes is read this way, never once right after the event was sent.
export async function hostUntil(host, command, pick, want = true) {
  const deadline = Date.now() + patience;
  let answer;
  let got;
  for (;;) {
    answer = await host.control(command);
    got = pick(answer);
    if (isDeepStrictEqual(got, want) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(got, want, want === true ? JSON.stringify(answer) : undefined);
  return answer;
}

// The fake maker's web host (tests/fakes/release_host.py) in a fresh folder, serving `files`
// ({path: text}) over HTTPS on loopback with a certificate made at start; `url` is its address
// and `ca` the certificate to trust. Killed and removed when the test `t` ends.
export async function startMakerHost(t, files) {
  const dir = await mkdtemp(path.join(tmpdir(), 'korvanta-maker-'));
  for (const [file, text] of Object.entries(files)) {
    const where = path.join(dir, 'www', file);
    await mkdir(path.dirname(where), { recursive: true });
    await writeFile(where, text);
  }
  const script = fileURLToPath(new URL('../fakes/release_host.py', import.meta.url));
  const child = spawn('python3', [script, dir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    child.kill();
    await exited;
    await rm(dir, { recursive: true, force: true });
  });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the maker host ended with ${code}`)));
  });
  return { url: `https://127.0.0.1:${port}`, ca: path.join(dir, 'cert.pem') };
}

// The Root host (tests/ui_host/root_host.cpp, $KORVANTA_ROOT_HOST) on a fresh folder: the empty
// recordings `files` in its "music" folder, the settings and XDG data folders beside it, and a
// page open on it; `env` adds to the host's environment. The folder is removed when the test `t`
// ends, after the host has ended.
export async function openRootHost(t, browser, { prefix, files, hostArgs = [], env = {}, viewport }) {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  const music = path.join(dir, 'music');
  const settings = path.join(dir, 'settings');
  const data = path.join(dir, 'data');
  await mkdir(music);
  for (const name of files) await writeFile(path.join(music, name), '');
  const { page, host } = await openHostPage(t, browser, {
    host: {
      program: process.env.KORVANTA_ROOT_HOST,
      args: [...hostArgs, settings, music],
      env: { XDG_DATA_HOME: data, ...env },
    },
    viewport,
  });
  t.after(() => rm(dir, { recursive: true, force: true }));
  return { page, host, dir, music, settings, data };
}

// A control line's answer, which must be {"ok":true,...}.
export function ok(answer) {
  assert.equal(answer.ok, true, answer.error);
  return answer;
}

// The class of the element that has the keyboard focus.
export const focused = () => document.activeElement?.className;

// Which of the detail view's markers is the selected split (-1: none).
export const currentMarker = () => [...document.querySelectorAll('.detail .marker')]
  .findIndex((e) => e.classList.contains('current'));

// The Root host (openRootHost) on a.wav and b.wav in a 1400 × 900 viewport: a.wav selected with
// a Ready analysis of 100 s at 1000 Hz and splits at 20 s and 60 s, the first of them selected
// with Tab at the grid, so that a key reaching the key map shows in `currentMarker`.
export async function openWithSelectedSplit(t, browser, prefix) {
  const opened = await openRootHost(t, browser, {
    prefix, files: ['a.wav', 'b.wav'], viewport: { width: 1400, height: 900 },
  });
  const { page, host, music } = opened;
  await page.waitForSelector('.app .queue .item.selected');
  ok(await host.control({ do: 'scan', path: path.join(music, 'a.wav'), ready: { rate: 1000, frames: 100000 } }));
  ok(await host.control({ do: 'splits', name: 'a.wav', splits: [{ at: 20000 }, { at: 60000 }] }));
  await page.waitForSelector('.detail .marker');
  await until(page, focused, 'app');
  await page.keyboard.press('Tab');
  await until(page, currentMarker, 0);
  return opened;
}
