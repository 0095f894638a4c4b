#!/usr/bin/env python3
"""Writes a realistic Unix mailbox for tests: deterministic for a given seed.

Messages carry the things real mailboxes hold and a splitter must survive: envelope senders of
several shapes, folded and RFC 2047-encoded headers, missing Subject/From/Date lines, repeated
headers, MIME parts with base64 lines, quoted replies, body lines that begin with "From " (with
and without a blank line before them, none of which passes for a separator), ">From " quoting at
several depths, header-like lines in bodies, long lines, and correct Content-Length headers.

Every body is non-empty, ends with a line end and holds no line that a reader of mboxes would take
for a separator, so each message's bytes are exactly the bytes between the offsets its reader
reports (apart from one level of ">From " quoting).

usage: gen_mailbox.py [--seed N] [--messages N] [--dash] [-o FILE]
"""

import argparse
import base64
import random
import sys

FIRST = ["Alice", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace", "Heidi", "Ivan", "Judy",
         "Mallory", "Niaj", "Olivia", "Peggy", "Rupert", "Sybil", "Trent", "Victor", "Walter",
         "Zoë", "José", "Åsa", "Łukasz", "Müller"]
LAST = ["Smith", "Jones", "Nguyen", "García", "Okafor", "Kowalski", "Tanaka", "Brown", "Dubois",
        "Rossi", "Novák", "O'Brien", "Van der Berg"]
DOMAINS = ["example.com", "example.org", "mail.example.net", "lists.example.edu", "ex-ample.co.uk"]
DAEMONS = ["MAILER-DAEMON", "mailer-daemon", "owner-announce", "list-bounces"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
SUBJECTS = ["Meeting notes", "Re: lunch on Friday?", "Quarterly report draft", "Build failed",
            "Fwd: travel plans", "Invoice #%d", "Your order has shipped", "Question about the API",
            "[list] Weekly digest", "Re: Re: the plan", "Café menu", "Grüße aus München",
            "Résumé attached", "日本語の件名", "Happy birthday!", "Minutes of the %d board meeting"]
WORDS = ("the of and to in is for on that with as by this be are from at or an it not have was "
         "we will can all your more about which their if has but one our they would there been "
         "project meeting schedule report server release patch review budget client draft "
         "tomorrow deadline update question thanks regards please attached issue").split()
BODY_FROM_LINES = [  # begin with "From " but fail the separator test
    "From the desk of the director:",
    "From what I can tell, it works.",
    "From then on, nothing changed",
    "From our side there is no objection",
    "From here to there is 10 km",
    "from now on we meet at 10",
]


def envelope_sender(rng, dash):
    if dash:
        return "-"
    r = rng.random()
    if r < 0.75:
        return "%s@%s" % (rng.choice(FIRST).lower().encode("ascii", "ignore").decode() or "user",
                          rng.choice(DOMAINS))
    if r < 0.9:
        return rng.choice(DAEMONS)
    return "%s-%s@%s" % (rng.choice(["bounce", "owner", "news"]), rng.randint(1, 999),
                         rng.choice(DOMAINS))


def envelope_date(rng):
    return "%s %s %2d %02d:%02d:%02d %d" % (rng.choice(DAYS), rng.choice(MONTHS),
                                            rng.randint(1, 28), rng.randint(0, 23),
                                            rng.randint(0, 59), rng.randint(0, 59),
                                            rng.randint(1995, 2024))


def rfc2822_date(rng):
    return "%s, %d %s %d %02d:%02d:%02d %+05d" % (rng.choice(DAYS), rng.randint(1, 28),
                                                  rng.choice(MONTHS), rng.randint(1995, 2024),
                                                  rng.randint(0, 23), rng.randint(0, 59),
                                                  rng.randint(0, 59),
                                                  rng.choice([0, 100, -500, 530, 900]))


def encode_word(rng, text):
    """Header text as it is written: plain when ASCII, else an RFC 2047 encoded word."""
    try:
        text.encode("ascii")
        return text
    except UnicodeEncodeError:
        pass
    if rng.random() < 0.5:
        raw = text.encode("utf-8")
        return "=?UTF-8?B?%s?=" % base64.b64encode(raw).decode()
    charset, raw = ("ISO-8859-1", text.encode("latin-1")) if all(
        ord(ch) < 256 for ch in text) else ("UTF-8", text.encode("utf-8"))
    q = "".join(chr(b) if (0x21 <= b < 0x7F and chr(b) not in "=?_") else
                ("_" if b == 0x20 else "=%02X" % b) for b in raw)
    return "=?%s?Q?%s?=" % (charset, q)


def person(rng):
    name = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
    addr = "%s.%s@%s" % (name.split()[0].lower().encode("ascii", "ignore").decode() or "x",
                         name.split()[-1].lower().encode("ascii", "ignore").decode() or "y",
                         rng.choice(DOMAINS))
    return "%s <%s>" % (encode_word(rng, name), addr)


def sentence(rng, words):
    s = " ".join(rng.choice(WORDS) for _ in range(words))
    return s[0].upper() + s[1:] + "."


def paragraph(rng):
    lines = []
    for _ in range(rng.randint(1, 5)):
        lines.append(sentence(rng, rng.randint(4, 14)))
    return lines


def body_lines(rng):
    out = []
    for _ in range(rng.randint(1, 4)):
        if out:
            out.append("")
        kind = rng.random()
        if kind < 0.55:
            out += paragraph(rng)
        elif kind < 0.65:
            # A "From " line right after a blank line that is no separator.
            out.append(rng.choice(BODY_FROM_LINES))
            out += paragraph(rng)
        elif kind < 0.72:
            # A "From " line inside a paragraph, with no blank line before it.
            out += paragraph(rng)
            out.append(rng.choice(BODY_FROM_LINES))
        elif kind < 0.80:
            # Quoted "From " lines at several depths, and near misses that stay whole.
            depth = rng.randint(1, 4)
            out.append(">" * depth + rng.choice(["From ", "from ", "FROM "]) + sentence(rng, 5))
            out.append(rng.choice([">From", "> From here", ">", ">>Fro", ">Frog legs"]))
        elif kind < 0.86:
            out.append("> " + sentence(rng, 8))
            out.append("> > " + sentence(rng, 6))
        elif kind < 0.90:
            # Lines that look like headers in a body.
            out.append(rng.choice(["Subject: not a header", "Date: later", "From: me",
                                   "Content-Length: 99999"]))
            out += paragraph(rng)
        elif kind < 0.95:
            # One long line, longer than the scan's first buffers.
            out.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(60, 200))))
        else:
            out.append("-- ")
            out.append("%s, %s" % (rng.choice(FIRST), rng.choice(DOMAINS)))
    return out


def mime_body(rng):
    boundary = "=_%08x" % rng.getrandbits(32)
    text = body_lines(rng)
    blob = bytes(rng.getrandbits(8) for _ in range(rng.randint(40, 400)))
    b64 = base64.encodebytes(blob).decode().splitlines()
    lines = ["This is a multi-part message in MIME format.", "", "--" + boundary,
             "Content-Type: text/plain; charset=utf-8", ""] + text + [
        "", "--" + boundary, "Content-Type: application/octet-stream; name=\"data.bin\"",
        "Content-Transfer-Encoding: base64", ""] + b64 + ["", "--" + boundary + "--"]
    return boundary, lines


def message(rng, number, dash, eol):
    headers = []
    subject = rng.choice(SUBJECTS)
    if "%d" in subject:
        subject = subject % rng.randint(1, 9999)
    if rng.random() < 0.15:
        subject = subject + " " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 20)))
    enc = encode_word(rng, subject)

    if rng.random() > 0.1:
        headers.append("Return-Path: <%s@%s>" % (rng.choice(FIRST).lower()
                                                  .encode("ascii", "ignore").decode() or "r",
                                                  rng.choice(DOMAINS)))
    if rng.random() < 0.4:
        headers.append("Received: from mx%d.%s (mx%d.%s [192.0.2.%d])" % (
            rng.randint(1, 9), rng.choice(DOMAINS), rng.randint(1, 9), rng.choice(DOMAINS),
            rng.randint(1, 254)))
        headers.append("\tby mail.example.com with ESMTP id %08X;" % rng.getrandbits(32))
        headers.append("\t" + rfc2822_date(rng))
    if rng.random() > 0.1:
        headers.append("From: " + person(rng))
    to = ", ".join(person(rng) for _ in range(rng.randint(1, 4)))
    headers.append("To: " + to)
    if rng.random() > 0.12:
        if len(enc) > 60 and rng.random() < 0.7:
            # Folded: a long subject continues on a line that begins with white space.
            cut = enc.rfind(" ", 0, 50)
            if cut > 0:
                headers.append("Subject: " + enc[:cut])
                headers.append(rng.choice([" ", "\t", "    "]) + enc[cut + 1:])
            else:
                headers.append("Subject: " + enc)
        else:
            headers.append("Subject: " + enc)
    if rng.random() < 0.05:
        headers.append("Subject: " + encode_word(rng, rng.choice(SUBJECTS).replace("%d", "2")))
    if rng.random() > 0.1:
        headers.append("Date: " + rfc2822_date(rng))
    headers.append("Message-ID: <%d.%08x@%s>" % (number, rng.getrandbits(32), rng.choice(DOMAINS)))

    if rng.random() < 0.2:
        boundary, lines = mime_body(rng)
        headers.append("MIME-Version: 1.0")
        headers.append("Content-Type: multipart/mixed;")
        headers.append("\tboundary=\"%s\"" % boundary)
    else:
        lines = body_lines(rng)
        headers.append("Content-Type: text/plain; charset=%s" % rng.choice(["us-ascii", "utf-8",
                                                                             "iso-8859-1"]))
    if rng.random() < 0.3:
        headers.append("X-Mailer: gen_mailbox %d.%d" % (rng.randint(1, 9), rng.randint(0, 9)))

    body = "".join(line + eol for line in lines).encode("utf-8")
    if rng.random() < 0.25:
        headers.append("Content-Length: %d" % len(body))

    sep = "From %s %s" % (envelope_sender(rng, dash), envelope_date(rng))
    head = eol.join([sep] + headers) + eol + eol
    return head.encode("utf-8") + body


def mailbox(seed, count, dash=False, eol="\n"):
    rng = random.Random(seed)
    parts = [message(rng, i, dash, eol) for i in range(count)]
    # One blank line between messages, as mbox writers put it.
    return eol.encode().join(parts)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--messages", type=int, default=300)
    ap.add_argument("--dash", action="store_true", help='write "From - date" separators')
    ap.add_argument("--crlf", action="store_true", help="end lines with CR LF")
    ap.add_argument("-o", "--output", default="-")
    args = ap.parse_args(argv)
    data = mailbox(args.seed, args.messages, args.dash, "\r\n" if args.crlf else "\n")
    if args.output == "-":
        sys.stdout.buffer.write(data)
    else:
        with open(args.output, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
