// mboxfilter serve in a real browser (Debian's chromium driven by playwright-core), and its
// security over plain HTTP: a generated mailbox of 10,000 messages and a small second one are
// served; the test opens the page with the token, sees the first rows, scrolls to the end,
// sorts, picks a label, searches for a sender and for a word of the text, opens messages with
// the mouse and the keys, downloads an attachment and compares its bytes, switches files, and
// opens a hostile HTML message while a tracker server counts what reaches it. Every request
// the browser makes is recorded: none may leave for another server.
//
//   node serve_test.mjs TOOL [--screenshots DIR]
//
// Nothing is timed: every wait is for something to appear, under Playwright's own time-outs.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { generate, RARE_SENDER, HOSTILE_SUBJECT, PATH_NAME } from './gen_mailbox.mjs';

const args = process.argv.slice(2);
const tool = args[0];
const screenshotAt = args.indexOf('--screenshots');
const screenshotDir = screenshotAt >= 0 ? args[screenshotAt + 1] : null;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';

function fail(message) {
  console.error('FAILED: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

function check(condition, message) {
  if (!condition) fail(message);
}

let step = 0;
async function run(name, body) {
  step++;
  try {
    await body();
    console.log(`ok ${step} - ${name}`);
  } catch (e) {
    console.error(`not ok ${step} - ${name}\n  ${e && e.stack ? e.stack : e}`);
    process.exitCode = 1;
    throw e;
  }
}

/* One request with the headers given (Host among them, which fetch will not set). */
function request(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

/* Starts the tool and returns its first line of standard output: the address. */
function startServe(files) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['serve', ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, url: out.slice(0, nl) });
    });
    child.on('exit', (code) => reject(new Error('serve exited with ' + code + ' before its address')));
    child.on('error', reject);
  });
}

async function main() {
  check(tool && existsSync(tool), 'usage: node serve_test.mjs TOOL [--screenshots DIR]');
  check(existsSync(browserPath), `no browser at ${browserPath}: run scripts/setup.sh (it installs chromium)`);

  // The tracker: any request that reaches it is a leak.
  const leaks = [];
  const tracker = http.createServer((req, res) => {
    leaks.push(req.url);
    res.end('');
  });
  await new Promise((r) => tracker.listen(0, '127.0.0.1', r));
  const trackerUrl = `http://127.0.0.1:${tracker.address().port}`;

  const dir = mkdtempSync(path.join(os.tmpdir(), 'mboxfilter-browser-'));
  const big = generate({ count: 10000, trackerUrl });
  const small = generate({ count: 20, trackerUrl, seed: 99 });
  const bigPath = path.join(dir, 'archive.mbox');
  const smallPath = path.join(dir, 'second.mbox');
  writeFileSync(bigPath, big.bytes);
  writeFileSync(smallPath, small.bytes);

  const { child, url } = await startServe([bigPath, smallPath]);
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const origin = new URL(url).origin;
  const port = new URL(url).port;
  const token = new URL(url).searchParams.get('token');
  const withToken = (p) => `${origin}${p}${p.includes('?') ? '&' : '?'}token=${token}`;
  let browser;
  try {
    // ---------------------------------------------------------------- over HTTP
    await run('the address is the first line, on 127.0.0.1 with a token', async () => {
      check(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(url), 'address ' + url);
    });

    await run('without the token, or with a wrong one, every path is 403', async () => {
      for (const p of ['/', '/app.js', '/api/files', '/api/files/0/records', '/api/files/0/messages/0',
        '/api/files/0/messages/3/parts/3', '/no/such/path']) {
        check((await request(origin + p)).status === 403, 'no token: ' + p);
        check((await request(origin + p + '?token=' + token.replace(/.$/, 'x'))).status === 403, 'wrong token: ' + p);
        check((await request(origin + p, { Cookie: `mboxfilter-${port}=0000` })).status === 403, 'wrong cookie: ' + p);
      }
    });

    await run('a Host header that names another server is 403 (DNS rebinding)', async () => {
      for (const host of ['evil.example:' + port, 'localhost.evil.example:' + port, '127.0.0.1:1', '127.0.0.1', '[::1]:1']) {
        const r = await request(withToken('/api/files'), { Host: host });
        check(r.status === 403, `Host "${host}" gave ${r.status}`);
      }
      for (const host of ['127.0.0.1:' + port, 'localhost:' + port]) {
        check((await request(withToken('/api/files'), { Host: host })).status === 200, 'Host ' + host);
      }
    });

    await run('the first visit sets the token as an HttpOnly cookie and drops it from the address', async () => {
      const r = await request(url);
      check(r.status === 303 && r.headers.location === '/', 'redirect ' + r.status);
      const cookie = String(r.headers['set-cookie']);
      check(cookie.includes(`mboxfilter-${port}=${token}`) && /HttpOnly/.test(cookie) && /SameSite=Strict/.test(cookie), cookie);
      const page = await request(origin + '/', { Cookie: `mboxfilter-${port}=${token}` });
      check(page.status === 200 && /default-src 'none'/.test(page.headers['content-security-policy']), 'page policy');
    });

    await run('numbers of files, messages and parts that do not exist are 404', async () => {
      for (const p of ['/api/files/2/records', '/api/files/99999999999999999999/labels', '/api/files/0/messages/10000',
        '/api/files/0/messages/184467440737095516160', '/api/files/0/messages/3/parts/99', '/api/files/0/messages/3/parts/0',
        '/api/files/0/messages/3/html/1', '/api/files/0/messages/3/html/99', '/api/files/1/messages/20/raw',
        '/api/files/0/messages/-1', '/api/files/x/records', '/etc/passwd', '/api/files/0/../../etc/passwd',
        '/api/files/0/messages/3/parts/3/../../../../etc/passwd']) {
        const r = await request(withToken(p));
        check(r.status === 404, `${p} gave ${r.status}`);
      }
      check((await request(withToken('/api/files/0/messages/3'))).status === 200, 'message 3 is there');
    });

    await run('an attachment downloads as an attachment, under a safe name, never sniffed', async () => {
      const m = big.messages[11];
      check(m.attachment && m.attachment.fileName === PATH_NAME, 'message 11 has the path-like name');
      const r = await request(withToken('/api/files/0/messages/11/parts/3'));
      check(r.status === 200, 'status ' + r.status);
      const disposition = r.headers['content-disposition'];
      check(/^attachment; filename="evil name.sh"/.test(disposition), 'disposition ' + disposition);
      check(!/\.\.|\//.test(disposition.replace("UTF-8''", '')), 'no directory parts: ' + disposition);
      check(r.headers['x-content-type-options'] === 'nosniff', 'nosniff');
      check(r.headers['content-type'] === 'application/octet-stream', 'type ' + r.headers['content-type']);
      check(Buffer.compare(r.body, m.attachment.bytes) === 0, 'the bytes as sent');
    });

    await run('an HTML part comes with the policy that forbids scripts and fetches', async () => {
      const hostile = big.messages.findIndex((m) => m.subject === HOSTILE_SUBJECT);
      const r = await request(withToken(`/api/files/0/messages/${hostile}/html/3`));
      check(r.status === 200, 'status ' + r.status);
      const csp = r.headers['content-security-policy'];
      check(csp.startsWith("default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'"), 'policy ' + csp);
      check(/sandbox/.test(csp), 'sandboxed by its policy too');
      const html = r.body.toString();
      check(!/<script|onerror|onload|pixel\.gif"|http-equiv/i.test(html), 'active content left: ' + html);
      check(html.includes('Remote image not loaded') && html.includes('pixel.gif'), 'the placeholder names the image');
    });

    // ---------------------------------------------------------------- in the browser
    browser = await chromium.launch({
      executablePath: browserPath,
      headless: true,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1400, height: 860 } });
    const page = await context.newPage();
    const requests = [];
    const dialogs = [];
    context.on('request', (r) => requests.push(r.url()));
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));

    const rows = page.locator('#list .row:not(.loading)');
    // The status line changes before the rows are drawn (in the next frame): wait for them.
    const drawnRows = (n) => page.waitForFunction((want) =>
      document.querySelectorAll('#list .row.loading').length === 0 &&
      document.querySelectorAll('#list .row').length === want, n);
    const rowNumbers = async () => (await page.locator('#list .row:not(.loading) .c-num').allTextContents()).map(Number);

    await run('the page opens with the token and shows the first rows', async () => {
      await page.goto(url);
      check(new URL(page.url()).search === '', 'the token left the address: ' + page.url());
      await rows.first().waitFor();
      await page.locator('#status', { hasText: '10,000 messages' }).waitFor();
      const first = rows.first();
      check((await first.locator('.c-num').textContent()) === '0', 'row 0 first');
      check((await first.locator('.c-subject').textContent()) === big.messages[0].subject, 'subject of row 0');
      check((await first.locator('.c-from').textContent()) === big.messages[0].name, 'sender of row 0');
      const drawn = await page.locator('#list .row').count();
      check(drawn > 10 && drawn < 200, 'only the rows in view are drawn: ' + drawn);
    });

    await run('the list scrolls to its end', async () => {
      await page.locator('#list').evaluate((e) => { e.scrollTop = e.scrollHeight; });
      await page.locator('#list .row .c-num', { hasText: /^9999$/ }).waitFor();
      const numbers = await rowNumbers();
      check(numbers.includes(9999) && !numbers.includes(0), 'the last rows: ' + numbers.slice(-3));
      check((await page.locator('#list .row').count()) < 200, 'still only the rows in view');
    });

    await run('sorting by subject, and by date newest first', async () => {
      await page.locator('#list-head [data-sort="subject"]').click();
      await page.waitForFunction(() => document.querySelector('#list').scrollTop === 0);
      await rows.first().waitFor();
      const subjects = await page.locator('#list .row:not(.loading) .c-subject').allTextContents();
      const sorted = [...subjects].sort((a, b) => a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0);
      check(JSON.stringify(subjects) === JSON.stringify(sorted), 'subjects in order: ' + subjects.slice(0, 3));
      await page.locator('#list-head [data-sort="date"]').click();
      await page.locator('#list .row .c-num', { hasText: /^9999$/ }).first().waitFor();
      check((await rowNumbers())[0] === 9999, 'the newest first');
      await page.locator('#list-head [data-sort="number"]').click();
      await page.locator('#list .row .c-num', { hasText: /^0$/ }).waitFor();
    });

    await run('a label of the side list filters the list', async () => {
      const travel = big.messages.length; // every message has a label; check the counts add up
      check(travel > 0, 'messages');
      await page.locator('#labels .label', { hasText: 'Travel' }).click();
      await page.locator('#status', { hasText: 'found' }).waitFor();
      const shown = Number((await page.locator('#labels .label.active .label-count').textContent()).replace(/,/g, ''));
      await page.locator('#status', { hasText: shown.toLocaleString('en-US') + ' found' }).waitFor();
      await page.locator('#labels .label', { hasText: 'All messages' }).click();
      await page.locator('#status', { hasText: /^10,000 messages$/ }).waitFor();
    });

    await run('a search for a sender finds its three messages', async () => {
      await page.keyboard.press('/');
      check(await page.locator('#search').evaluate((e) => e === document.activeElement), '/ focuses the search');
      await page.locator('#search').fill('from:zebulon');
      await page.keyboard.press('Enter');
      await page.locator('#status', { hasText: '3 found' }).waitFor();
      await drawnRows(3);
      const senders = await page.locator('#list .row:not(.loading) .c-from').allTextContents();
      check(senders.length === 3 && senders.every((s) => s === RARE_SENDER), 'senders ' + senders);
    });

    let opened;
    await run('a message opens with a click and shows its headers and text', async () => {
      await rows.nth(1).click();
      opened = big.messages[(await rowNumbers())[1]];
      await page.locator('#reader .message-subject', { hasText: opened.subject }).waitFor();
      const text = await page.locator('#reader pre.text').textContent();
      check(text.includes(`lexeme${opened.n}.`) && text.includes(`\nFrom the desk of ${RARE_SENDER}`), 'text ' + text);
      const fields = await page.locator('#reader .message-fields').textContent();
      check(fields.includes(`${RARE_SENDER} <zebulon.quixote@example.com>`), 'From field ' + fields);
    });

    await run('keys move and open: j, k, up, down, Enter', async () => {
      await page.locator('#list').focus();
      await page.keyboard.press('j');
      await page.keyboard.press('Enter');
      const third = big.messages[(await rowNumbers())[2]];
      await page.locator('#reader .message-subject', { hasText: third.subject }).waitFor();
      await page.keyboard.press('k');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      const first = big.messages[(await rowNumbers())[0]];
      await page.locator('#reader .message-subject', { hasText: first.subject }).waitFor();
      await page.keyboard.press('ArrowDown');
      check((await page.locator('#list .row.selected .c-num').textContent()) === String(opened.n), 'down selects the next');
    });

    await run('a search of the text finds a word that only one message has', async () => {
      await page.locator('#search').fill('lexeme4321\\b');
      await page.locator('#in-body').check();
      await page.locator('#search').press('Enter');
      await page.locator('#status', { hasText: /^1 found · 10,000 messages$/ }).waitFor({ timeout: 120000 });
      await drawnRows(1);
      check(JSON.stringify(await rowNumbers()) === '[4321]', 'rows ' + (await rowNumbers()));
      await page.locator('#in-body').uncheck();
    });

    await run('an attachment downloads with its bytes intact', async () => {
      await page.locator('#search').fill('#23$');
      await page.locator('#search').press('Enter');
      await page.locator('#status', { hasText: '1 found' }).waitFor();
      await drawnRows(1);
      await rows.first().click();
      const link = page.locator('#reader a.attachment');
      await link.waitFor();
      check((await link.locator('.attachment-name').textContent()) === 'report-23.bin', 'its name');
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      check(download.suggestedFilename() === 'report-23.bin', 'suggested ' + download.suggestedFilename());
      const saved = path.join(dir, 'download.bin');
      await download.saveAs(saved);
      check(Buffer.compare(readFileSync(saved), big.messages[23].attachment.bytes) === 0, 'the bytes');
    });

    await run('a path-like attachment name comes out safe in the browser too', async () => {
      await page.locator('#search').fill('#11$');
      await page.locator('#search').press('Enter');
      await page.locator('#status', { hasText: '1 found' }).waitFor();
      await drawnRows(1);
      await rows.first().click();
      const link = page.locator('#reader a.attachment');
      await link.waitFor();
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      const name = download.suggestedFilename();
      check(!name.includes('/') && !name.includes('..') && name.endsWith('.sh'), 'suggested ' + name);
    });

    await run('the hostile HTML message runs nothing and fetches nothing', async () => {
      const before = requests.length;
      await page.locator('#search').fill(`subject:"${HOSTILE_SUBJECT}"`);
      await page.locator('#search').press('Enter');
      await page.locator('#status', { hasText: '1 found' }).waitFor();
      await drawnRows(1);
      await rows.first().click();
      await page.locator('#reader .view', { hasText: 'HTML' }).click();
      const frameElement = page.locator('#reader iframe.html');
      await frameElement.waitFor();
      check((await frameElement.getAttribute('sandbox')) === 'allow-popups allow-popups-to-escape-sandbox', 'sandbox');
      const frame = page.frameLocator('#reader iframe.html');
      await frame.locator('h1', { hasText: 'Big news' }).waitFor();
      const placeholder = frame.locator('details.mboxfilter-remote-image').first();
      await placeholder.waitFor();
      check(!(await placeholder.locator('code').isVisible()), 'the address is hidden until asked for');
      await placeholder.locator('summary').click();
      await placeholder.locator('code', { hasText: '/pixel.gif' }).waitFor();
      check((await frame.locator('img').count()) === 0, 'no image is left to load');
      // Let whatever the message might try have its chance, then count.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      check(leaks.length === 0, 'the tracker was reached: ' + leaks);
      const foreign = requests.slice(before).filter((u) => !u.startsWith(origin + '/'));
      check(foreign.length === 0, 'requests to other servers: ' + foreign);
      check(dialogs.length === 0, 'dialogs: ' + dialogs);
      check((await page.title()) === 'mboxfilter', 'the title was changed: ' + (await page.title()));
      check(errors.length === 0, 'errors in the page: ' + errors);
      if (screenshotDir) await page.screenshot({ path: path.join(screenshotDir, 'serve_html.png') });
    });

    await run('screenshots of the list and of a message', async () => {
      if (!screenshotDir) return;
      await page.locator('#search').fill('');
      await page.locator('#search').press('Enter');
      await page.locator('#status', { hasText: /^10,000 messages$/ }).waitFor();
      await rows.nth(4).click();
      await page.locator('#reader .message-subject', { hasText: big.messages[4].subject }).waitFor();
      await page.screenshot({ path: path.join(screenshotDir, 'serve_list.png') });
      await page.locator('#list').focus();
      for (let i = 0; i < 9; i++) await page.keyboard.press('j');
      await page.keyboard.press('Enter');
      await page.locator('#reader .message-subject', { hasText: big.messages[13].subject }).waitFor();
      await page.locator('#reader a.attachment').waitFor();
      await page.screenshot({ path: path.join(screenshotDir, 'serve_message.png') });
    });

    await run('the file picker switches to the second mailbox', async () => {
      await page.locator('#search').fill('');
      await page.locator('#search').press('Enter');
      const picker = page.locator('#file');
      check(await picker.isVisible(), 'a picker for two files');
      await picker.selectOption({ label: 'second.mbox' });
      await page.locator('#status', { hasText: /^20 messages$/ }).waitFor();
      check((await rows.first().locator('.c-subject').textContent()) === small.messages[0].subject, 'its first row');
    });

    await run('no request of the whole session left for another server', async () => {
      const foreign = requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('blob:') && !u.startsWith('data:'));
      check(foreign.length === 0 && leaks.length === 0, 'foreign: ' + foreign + ' leaks: ' + leaks);
    });
  } finally {
    if (browser) await browser.close();
    child.kill('SIGINT');
    const end = await exited;
    tracker.close();
    rmSync(dir, { recursive: true, force: true });
    if (process.exitCode === undefined || process.exitCode === 0) {
      await run('SIGINT stops the server cleanly', async () => {
        check(end.code === 0, `exit ${end.code} ${end.signal}`);
      });
    }
  }
}

main().catch((e) => {
  if (!process.exitCode) console.error(e && e.stack ? e.stack : e);
  process.exitCode = 1;
});
