// Measures mboxfilter serve on one mailbox as a person meets it: the browser is started first;
// then the clock starts with the tool, and this prints when the address came, when the page
// showed its first rows, when the scan had read the whole mailbox, and the server's peak memory.
// Nothing is asserted; bench/README.md keeps the figures.
//
//   node first_rows.mjs TOOL MAILBOX [SCREENSHOT_DIR]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [tool, mailbox, shots] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });

const start = performance.now();
const child = spawn(tool, ['serve', mailbox], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
  });
});
const addressAt = performance.now() - start;
await page.goto(url);
await page.locator('#list .row:not(.loading)').first().waitFor();
const firstRowsAt = performance.now() - start;
const firstStatus = await page.locator('#status').textContent();
if (shots) await page.screenshot({ path: path.join(shots, 'serve_first_rows.png') });
await page.waitForFunction(() => /^[0-9,]+ messages$/.test(document.querySelector('#status').textContent),
  null, { timeout: 600000, polling: 50 });
const scannedAt = performance.now() - start;
const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
const peak = /VmHWM:\s+(\d+) kB/.exec(status)[1];
console.log(`address after ${addressAt.toFixed(0)} ms`);
console.log(`first rows after ${firstRowsAt.toFixed(0)} ms (status then: "${firstStatus}")`);
console.log(`whole mailbox listed after ${scannedAt.toFixed(0)} ms: ${await page.locator('#status').textContent()}`);
console.log(`server peak memory ${(Number(peak) / 1024).toFixed(1)} MiB`);
await browser.close();
child.kill('SIGINT');
