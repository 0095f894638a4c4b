// Writes the mailboxes the browser tests read: `count` messages from a fixed set of senders and
// subjects, dated an hour or so apart, some with a base64 attachment, labels as an account
// export carries them, a sender that only three messages have, an attachment whose name is a
// path, and one hostile HTML message (a script, event handlers, a remote image and a remote
// style sheet, all aimed at `trackerUrl`). The same arguments give the same bytes.
import { writeFileSync } from 'node:fs';

const FIRST = ['Alice', 'Bruno', 'Chiara', 'Dmitri', 'Elena', 'Farid', 'Greta', 'Hiro', 'Ines',
  'Jonas', 'Kemal', 'Lena', 'Mateo', 'Nadia', 'Oskar', 'Priya', 'Quentin', 'Rosa', 'Sven', 'Tara'];
const LAST = ['Archer', 'Becker', 'Costa', 'Dubois', 'Eriksen', 'Fischer', 'Garcia', 'Horvat',
  'Ito', 'Jensen', 'Kowalski', 'Lindqvist', 'Moreau', 'Novak', 'Okafor', 'Petrov'];
const TOPICS = ['Quarterly report', 'Lunch on Friday', 'Re: build failures', 'Invoice', 'Trip to Lyon',
  'Minutes of the meeting', 'Draft for review', 'Question about the API', 'Holiday schedule',
  'Re: Re: the plan', 'Server maintenance window', 'Photos from the weekend'];
const LABELS = ['Inbox', 'Work', 'Travel', 'Receipts', 'Family'];

/* A small generator of the same numbers for the same seed. */
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function pad(n, w = 2) {
  return String(n).padStart(w, '0');
}

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function rfcDate(d) {
  return `${DAYS[d.getUTCDay()]}, ${pad(d.getUTCDate())} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())} +0000`;
}

function envelopeDate(d) {
  return `${DAYS[d.getUTCDay()]} ${MONTHS[d.getUTCMonth()]} ${String(d.getUTCDate()).padStart(2, ' ')} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())} ${d.getUTCFullYear()}`;
}

function base64Lines(bytes) {
  return Buffer.from(bytes).toString('base64').replace(/.{1,76}/g, '$&\n');
}

/* The bytes of message n's attachment: not text, so that a changed byte shows. */
export function attachmentBytes(n) {
  const next = random(n * 7919 + 17);
  const size = 600 + Math.floor(next() * 3000);
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = Math.floor(next() * 256);
  return out;
}

export const RARE_SENDER = 'Zebulon Quixote';
export const HOSTILE_SUBJECT = 'Hostile HTML newsletter';
export const PATH_NAME = '../../etc/cron.d/evil name.sh';

/* The messages of the mailbox; each entry says what the tests expect of it. */
export function generate({ count, trackerUrl, seed = 1 }) {
  const next = random(seed);
  let time = Date.UTC(2021, 0, 4, 8, 0, 0);
  const parts = [];
  const messages = [];
  const rare = new Set([Math.floor(count * 0.1), Math.floor(count * 0.5), Math.floor(count * 0.9)]);
  const hostile = Math.min(count - 1, 7);
  const pathNamed = Math.min(count - 1, 11);
  for (let n = 0; n < count; n++) {
    time += 600000 + Math.floor(next() * 6000000);
    const date = new Date(time);
    let name = FIRST[Math.floor(next() * FIRST.length)] + ' ' + LAST[Math.floor(next() * LAST.length)];
    if (rare.has(n)) name = RARE_SENDER;
    const address = name.toLowerCase().replace(/ /g, '.') + '@example.com';
    let subject = TOPICS[Math.floor(next() * TOPICS.length)] + ' #' + n;
    const labels = [LABELS[Math.floor(next() * LABELS.length)]];
    if (next() < 0.3) labels.push(LABELS[Math.floor(next() * LABELS.length)]);
    const text = `Hello,\n\nthis is message number ${n}, written by ${name}.\n` +
      `The word of the day is lexeme${n}.\n\nFrom the desk of ${name}\n-- \n${name}\n`;
    const entry = { n, name, subject, text, attachment: null };
    let head = `From: ${name} <${address}>\nTo: Team <team@example.com>\nSubject: ${subject}\n` +
      `Date: ${rfcDate(date)}\nMessage-ID: <msg-${n}@example.com>\n` +
      `X-Gmail-Labels: ${labels.join(',')}\nMIME-Version: 1.0\n`;
    let body;
    if (n === hostile) {
      subject = HOSTILE_SUBJECT;
      entry.subject = subject;
      head = head.replace(/^Subject: .*$/m, `Subject: ${subject}`);
      const html = `<html><head><link rel="stylesheet" href="${trackerUrl}/style.css">` +
        `<meta http-equiv="refresh" content="0;url=${trackerUrl}/refresh">` +
        `<script>fetch("${trackerUrl}/script"); parent.document.title = "owned";</script></head>` +
        `<body onload="fetch('${trackerUrl}/onload')"><h1>Big news</h1>` +
        `<p>Read <a href="${trackerUrl}/link">our offer</a>.</p>` +
        `<img src="${trackerUrl}/pixel.gif" alt="tracking pixel" width="1" height="1">` +
        `<img src="x" onerror="fetch('${trackerUrl}/onerror')">` +
        `<div style="background-image:url(${trackerUrl}/background.png)">styled</div>` +
        `<svg><image href="${trackerUrl}/svg.png"/></svg>` +
        `<object data="${trackerUrl}/object"></object>` +
        `</body></html>\n`;
      entry.html = true;
      body = `Content-Type: multipart/alternative; boundary="alt-${n}"\n\n` +
        `--alt-${n}\nContent-Type: text/plain; charset=utf-8\n\nBig news, as text.\n\n` +
        `--alt-${n}\nContent-Type: text/html; charset=utf-8\n\n${html}\n--alt-${n}--\n`;
    } else if (n % 10 === 3 || n === pathNamed) {
      const bytes = attachmentBytes(n);
      const fileName = n === pathNamed ? PATH_NAME : `report-${n}.bin`;
      entry.attachment = { fileName, bytes };
      body = `Content-Type: multipart/mixed; boundary="mix-${n}"\n\n` +
        `--mix-${n}\nContent-Type: text/plain; charset=utf-8\n\n${text}\n` +
        `--mix-${n}\nContent-Type: application/octet-stream; name="${fileName}"\n` +
        `Content-Disposition: attachment; filename="${fileName}"\n` +
        `Content-Transfer-Encoding: base64\n\n${base64Lines(bytes)}\n--mix-${n}--\n`;
    } else if (n % 10 === 6) {
      const html = `<p>Hello,</p><p>this is message number <b>${n}</b>, written by ${name}.</p>`;
      body = `Content-Type: multipart/alternative; boundary="alt-${n}"\n\n` +
        `--alt-${n}\nContent-Type: text/plain; charset=utf-8\n\n${text}\n` +
        `--alt-${n}\nContent-Type: text/html; charset=utf-8\n\n${html}\n--alt-${n}--\n`;
    } else {
      body = `Content-Type: text/plain; charset=utf-8\n\n${text}`;
    }
    // Body lines that begin with "From " are quoted, as mbox writers do.
    parts.push(`From ${address} ${envelopeDate(date)}\n${head}${body.replace(/^From /gm, '>From ')}\n`);
    messages.push(entry);
  }
  return { bytes: parts.join(''), messages };
}

/* node gen_mailbox.mjs COUNT OUT [TRACKER_URL] */
if (import.meta.url === `file://${process.argv[1]}`) {
  const count = Number(process.argv[2] || 10000);
  const out = process.argv[3] || 'test.mbox';
  const { bytes } = generate({ count, trackerUrl: process.argv[4] || 'http://127.0.0.1:9' });
  writeFileSync(out, bytes);
}
