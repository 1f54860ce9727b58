// What the browser tests and the round-trip benchmark share: the test UI host (a loopback server
// of the test application, tests/ui_host/) and headless Chromium with a profile of its own.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Starts the host program named by $KORVANTA_UI_HOST; it prints its page's URL on its first
// line and ends when its standard input closes.
export async function startHost() {
  const program = process.env.KORVANTA_UI_HOST;
  if (!program) throw new Error('KORVANTA_UI_HOST must name the korvanta_ui_host program');
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the UI host ended with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    url,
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
