#!/usr/bin/env python3
"""Writes tests/data/sample.mbox, the bundled sample mailbox that `make demo` lists.

Twelve messages as real mail has them: headers in several charsets as RFC 2047 encoded words
(Q and B, folded across lines), raw 8-bit headers, a body line quoted as ">From", a message
whose Content-Length carries a "From " line past the scan, one saved with CR LF line ends, and
one known only by its envelope. The output is the same on every run.

Usage: scripts/make_sample.py [OUTPUT]   (default: tests/data/sample.mbox beside this script)
"""
import base64
import os
import sys


def q_word(charset, text):
    """An RFC 2047 Q-encoded word for text in charset."""
    out = []
    for b in text.encode(charset):
        c = chr(b)
        if c == " ":
            out.append("_")
        elif c.isalnum() and b < 0x80:
            out.append(c)
        else:
            out.append("=%02X" % b)
    return "=?%s?Q?%s?=" % (charset.upper(), "".join(out))


def b_word(charset, text, label=None):
    """An RFC 2047 B-encoded word for text in charset (labelled as label when given)."""
    data = base64.b64encode(text.encode(charset)).decode("ascii")
    return "=?%s?B?%s?=" % (label or charset, data)


def message(envelope, headers, body, eol="\n", charset="utf-8"):
    """One message: envelope line, headers (ASCII, or Latin-1 for raw bytes), blank line, the
    body in charset, and the blank line that mbox writers put before the next envelope. Body
    lines that begin with ">*From " are quoted once more, as mboxrd writers do."""
    lines = []
    for line in body.split("\n"):
        if line.lstrip(">").startswith("From "):
            line = ">" + line
        lines.append(line)
    if lines and lines[-1] == "":
        lines.pop()
    head = eol.join([envelope] + headers + [""]) + eol
    return head.encode("latin-1") + (eol.join(lines) + eol + eol).encode(charset)


def raw(*parts):
    """Joins str parts (as Latin-1, so \\xNN is the byte NN) and bytes parts."""
    return b"".join(p.encode("latin-1") if isinstance(p, str) else p for p in parts)


def build():
    msgs = []

    msgs.append(message(
        "From alice@example.com Mon Jan  6 09:15:00 2025",
        ["Return-Path: <alice@example.com>",
         "From: Alice Example <alice@example.com>",
         "To: team@example.net",
         "Subject: Quarterly planning notes",
         "Date: Mon, 06 Jan 2025 09:15:00 +0000",
         "Message-ID: <planning-1@example.com>",
         "MIME-Version: 1.0",
         "Content-Type: text/plain; charset=us-ascii"],
        "Hi all,\n\n"
        "Notes from today's meeting are below.\n"
        "From the archives: the plan we agreed on last year still holds.\n"
        ">From here on, a quoted line keeps its own '>'.\n\n"
        "Alice\n"))

    msgs.append(message(
        "From jose@example.org Mon Jan  6 11:02:13 2025",
        ["From: " + b_word("UTF-8", "José Müller") + " <jose@example.org>",
         "To: team@example.net",
         "Subject: " + q_word("utf-8", "Café au lait — réunion du lundi"),
         "Date: Mon, 06 Jan 2025 12:02:13 +0100",
         "MIME-Version: 1.0",
         "Content-Type: text/plain; charset=utf-8",
         "Content-Transfer-Encoding: 8bit"],
        "Bonjour à tous, rendez-vous au café à 10 h.\n"))

    msgs.append(message(
        "From joerg@example.de Tue Jan  7 08:30:00 2025",
        ["From: " + q_word("iso-8859-1", "Jörg Schäfer") + " <joerg@example.de>",
         "To: team@example.net",
         "Subject: " + q_word("iso-8859-1", "Grüße aus Köln"),
         " " + q_word("iso-8859-1", " und Bonn"),
         "Date: Tue, 07 Jan 2025 09:30:00 +0100",
         "Content-Type: text/plain; charset=iso-8859-1"],
        "Viele Grüße,\nJörg\n", charset="iso-8859-1"))

    msgs.append(message(
        "From yamada@example.jp Tue Jan  7 10:45:30 2025",
        ["From: " + b_word("iso-2022-jp", "山田太郎", "ISO-2022-JP") + " <yamada@example.jp>",
         "To: team@example.net",
         "Subject: " + b_word("iso-2022-jp", "会議の議事録について", "ISO-2022-JP"),
         "Date: Tue, 07 Jan 2025 19:45:30 +0900",
         "Content-Type: text/plain; charset=iso-2022-jp"],
        "(Japanese text)\n"))

    msgs.append(message(
        "From ivan@example.ru Wed Jan  8 07:00:00 2025",
        ["From: " + b_word("koi8-r", "Иван Петров", "KOI8-R") + " <ivan@example.ru>",
         "To: team@example.net",
         "Subject: " + b_word("koi8-r", "Привет из Москвы", "KOI8-R"),
         "Date: Wed, 08 Jan 2025 10:00:00 +0300"],
        "Privet!\n"))

    msgs.append(message(
        "From chan@example.hk Wed Jan  8 12:20:00 2025",
        ["From: " + b_word("big5", "陳大文", "Big5") + " <chan@example.hk>",
         "To: team@example.net",
         "Subject: " + b_word("gb2312", "你好，世界", "GB2312"),
         "Date: Wed, 08 Jan 2025 20:20:00 +0800"],
        "Ni hao.\n"))

    # The body holds a blank line and a "From " line that would pass for an envelope; only the
    # Content-Length header keeps the message whole.
    body = ("Forwarded below, as it arrived:\n\n"
            "From bob@example.com Thu Jan  9 09:00:00 2025\n"
            "The scan passes over this text.\n")
    msgs.append(raw(
        "From carol@example.com Thu Jan  9 09:30:00 2025\n"
        "From: Carol <carol@example.com>\n"
        "Subject: Forwarded envelope, kept whole by Content-Length\n"
        "Date: Thu, 09 Jan 2025 09:30:00 +0000\n"
        "Content-Length: %d\n\n" % len(body), body, "\n"))

    msgs.append(message(
        "From dave@example.com Thu Jan  9 14:00:00 2025",
        ["From: Dave Windows <dave@example.com>",
         "Subject: " + q_word("windows-1252", "“Smart quotes” and €uro"),
         "Date: Thu, 09 Jan 2025 14:00:00 +0000",
         "Content-Type: text/plain; charset=windows-1252"],
        "Saved with CR LF line ends.\n", eol="\r\n"))

    # Headers sent without encoding, as much real mail does: UTF-8 in the subject, Latin-1 in the
    # sender's name.
    msgs.append(raw(
        "From francois@example.fr Fri Jan 10 07:45:00 2025\n"
        "From: Fran\xe7ois Lef\xe8vre <francois@example.fr>\n"
        "Subject: ", "Raw 8-bit header: naïve café".encode("utf-8"), "\n"
        "Date: Fri, 10 Jan 2025 08:45:00 +0100\n\n"
        "Sent by a client that does not encode headers.\n\n"))

    msgs.append(message(
        "From suzuki@example.jp Fri Jan 10 09:10:00 2025",
        ["From: " + b_word("shift_jis", "鈴木一郎", "Shift_JIS") + " <suzuki@example.jp>",
         "Subject: " + b_word("euc-kr", "안녕하세요", "ks_c_5601-1987"),
         "Date: Fri, 10 Jan 2025 18:10:00 +0900"],
        "Annyeong.\n"))

    msgs.append(message(
        "From MAILER-DAEMON Sat Jan 11 03:00:00 2025",
        ["Message-ID: <bounce-1@example.net>"],
        "A message known only by its envelope line.\n"))

    msgs.append(message(
        "From olga@example.ua Sat Jan 11 10:00:00 2025",
        ["From: " + q_word("windows-1251", "Ольга") + " <olga@example.ua>",
         "Subject: " + q_word("windows-1251", "Отчёт") + " =?UTF-8?Q?=E2=80=93?= " +
         b_word("iso-8859-7", "Αναφορά", "ISO-8859-7"),
         "Date: Sat, 11 Jan 2025 12:00:00 +0200"],
        "Three charsets in one subject.\n"))

    return b"".join(msgs)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data",
                                                             "sample.mbox")
    with open(out, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
