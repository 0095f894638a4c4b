"""Fixtures of the package's tests: the source tree's package first on the path, the built
tool to compare with, and mailboxes written by the tests."""

from __future__ import annotations

import json
import os
import pathlib
import random
import subprocess
import sys
from typing import Dict, List

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

SAMPLE = ROOT / "tests" / "data" / "sample.mbox"


def tool_path() -> str:
    return os.environ.get("MBOXFILTER_TOOL") or str(ROOT / "build" / "tool" / "mboxfilter")


def tool_records(paths: List[str]) -> List[Dict[str, object]]:
    """What `mboxfilter list --format json` says of the files, in order."""
    out = subprocess.run(
        [tool_path(), "list", "--format", "json", *paths], check=True, capture_output=True
    ).stdout
    return [json.loads(line) for line in out.splitlines()]


_SUBJECTS = [
    "Plain subject {n}",
    "=?UTF-8?Q?Caf=C3=A9_{n}?=",
    "=?ISO-8859-1?Q?Gr=FC=DFe?= {n}",
    "=?UTF-8?B?5Lya6K2w?= {n}",
    "=?KOI8-R?B?8NLJ18XU?= {n}",
    "Re: [list] a long subject that goes on\n and on over a folded line {n}",
    "raw UTF-8 café {n}",
    "raw Latin-1 na\udcefve {n}",
]


_ADDRESSES = [
    "bob@example.com",
    "Bob <bob@example.com>",
    "=?UTF-8?Q?Jos=C3=A9_M=C3=BCller?= <jose@example.org>, carol@example.com",
    '"Doe, Jane" <jane@example.net>',
    "undisclosed-recipients:;",
]


def write_mailbox(
    path: pathlib.Path, seed: int, messages: int, extra_headers: bool = False
) -> pathlib.Path:
    """A mailbox of varied messages: encoded and folded subjects, quoted and unquoted "From "
    body lines, messages without a Subject or a Date, Content-Length headers; with
    extra_headers also To, Cc, Message-ID, In-Reply-To and X-Gmail-Labels, each sometimes
    missing."""
    rnd = random.Random(seed)
    parts: List[bytes] = []
    for n in range(messages):
        sender = "user%d@example.com" % rnd.randrange(1000)
        lines = ["From %s Mon Jan  6 09:%02d:00 2025" % (sender, n % 60)]
        lines.append("From: User %d <%s>" % (n, sender))
        if rnd.random() > 0.1:
            lines.append("Subject: " + rnd.choice(_SUBJECTS).format(n=n))
        if rnd.random() > 0.1:
            lines.append("Date: Mon, 06 Jan 2025 09:%02d:00 +0000" % (n % 60))
        if extra_headers:
            if rnd.random() > 0.2:
                lines.append("To: " + rnd.choice(_ADDRESSES))
            if rnd.random() > 0.6:
                lines.append("Cc: " + rnd.choice(_ADDRESSES))
            if rnd.random() > 0.3:
                lines.append("Message-ID: <m%d.%d@example.com>" % (seed, n))
            if n and rnd.random() > 0.5:
                lines.append("In-Reply-To: <m%d.%d@example.com>" % (seed, n - 1))
            if rnd.random() > 0.7:
                lines.append('X-Gmail-Labels: Inbox,"Work, %d",=?UTF-8?Q?Caf=C3=A9?=' % n)
        body = ["Line %d of message %d." % (k, n) for k in range(rnd.randrange(1, 12))]
        if rnd.random() < 0.3:
            body.insert(rnd.randrange(len(body) + 1), ">From the quoted line")
        if rnd.random() < 0.2:
            body.insert(rnd.randrange(len(body) + 1), "From here on, an unquoted line")
        text = "\n".join(body) + "\n"
        if rnd.random() < 0.2:
            lines.append("Content-Length: %d" % len(text.encode()))
        parts.append(("\n".join(lines) + "\n\n" + text + "\n").encode("utf-8", "surrogateescape"))
    path.write_bytes(b"".join(parts))
    return path


@pytest.fixture
def sample() -> str:
    return str(SAMPLE)
