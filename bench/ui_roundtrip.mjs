// The round-trip driver (ui_roundtrip_driver.js) in headless Chromium over the loopback bridge.
//   node bench/ui_roundtrip.mjs N      ($KORVANTA_UI_HOST names the test UI host program)
// Prints the driver's JSON result.
import { readFile } from 'node:fs/promises';

import { launchBrowser, startHost } from '../tests/browser/support.mjs';

const n = Number(process.argv[2] || 1000);
const body = await readFile(new URL('./ui_roundtrip_driver.js', import.meta.url), 'utf8');
const host = await startHost();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.waitForSelector('.counter');
  const result = await page.evaluate(`(async (n) => {\n${body}\n})(${n})`);
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
  await host.stop();
}
