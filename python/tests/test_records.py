"""The package over libmboxfilter-host: records, counting, extraction, progress and
cancelling, descriptors, threads, and every failure as an exception with the library's
message."""

from __future__ import annotations

import email.message
import json
import os
import pathlib
import pickle
import subprocess
import sys
import threading
from typing import List

import pytest

import mboxfilter
from conftest import tool_path, tool_records, write_mailbox

FIVE = (
    b"From alice@example.com Mon Jan  6 09:15:00 2025\n"
    b"From: Alice <alice@example.com>\n"
    b"Subject: =?UTF-8?Q?Caf=C3=A9?= notes\n"
    b"Date: Mon, 06 Jan 2025 09:15:00 +0000\n"
    b"\n"
    b"Hello.\n"
    b"\n"
    b"From bob@example.com Mon Jan  6 10:00:00 2025\n"
    b"From: Bob <bob@example.com>\n"
    b"Subject: Quoting\n"
    b"Date: Mon, 06 Jan 2025 10:00:00 +0000\n"
    b"\n"
    b">From the start, a quoted line.\n"
    b"\n"
    b"From carol@example.com Mon Jan  6 11:00:00 2025\n"
    b"From: Carol <carol@example.com>\n"
    b"Date: Mon, 06 Jan 2025 11:00:00 +0000\n"
    b"\n"
    b"No subject here.\n"
    b"\n"
    b"From dave@example.com Mon Jan  6 12:00:00 2025\n"
    b"From: Dave <dave@example.com>\n"
    b"Subject: caf\xc3\xa9 raw\n"
    b"Date: Mon, 06 Jan 2025 12:00:00 +0000\n"
    b"\n"
    b"Raw bytes.\n"
    b"\n"
    b"From erin@example.com Mon Jan  6 13:00:00 2025\n"
    b"From: Erin <erin@example.com>\n"
    b"Subject: Last\n"
    b"\n"
    b"No line end"
)

# (number, offset, end, subject, sender, date) of FIVE; the filter has its stand-ins for a
# missing Subject and a missing Date.
FIVE_RECORDS = [
    (0, 48, 164, "Café notes", "Alice <alice@example.com>", "Mon, 06 Jan 2025 09:15:00 +0000"),
    (1, 210, 327, "Quoting", "Bob <bob@example.com>", "Mon, 06 Jan 2025 10:00:00 +0000"),
    (2, 375, 464, "None", "Carol <carol@example.com>", "Mon, 06 Jan 2025 11:00:00 +0000"),
    (3, 511, 611, "café raw", "Dave <dave@example.com>", "Mon, 06 Jan 2025 12:00:00 +0000"),
    (4, 658, 714, "Last", "Erin <erin@example.com>", "Mon Jan  6 13:00:00 2025"),
]

MESSAGE_1 = (
    b"From: Bob <bob@example.com>\n"
    b"Subject: Quoting\n"
    b"Date: Mon, 06 Jan 2025 10:00:00 +0000\n"
    b"\n"
    b"From the start, a quoted line.\n"
)


def rows(box: mboxfilter.Mailbox) -> List[tuple]:
    return [(m.number, m.offset, m.end, m.subject, m.sender, m.date) for m in box]


@pytest.fixture
def five(tmp_path: pathlib.Path) -> str:
    path = tmp_path / "five.mbox"
    path.write_bytes(FIVE)
    return str(path)


# ---------------------------------------------------------------- records


def test_records_carry_the_filters_reading(five: str) -> None:
    with mboxfilter.open(five) as box:
        assert rows(box) == FIVE_RECORDS
        assert box.size == len(FIVE)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_records_are_the_tools(tmp_path: pathlib.Path, sample: str, seed: int) -> None:
    """Field for field what `mboxfilter list --format json` prints, on the sample and on
    generated mailboxes (more messages than one batch of the iterator holds)."""
    generated = str(write_mailbox(tmp_path / "gen.mbox", seed, 1500))
    for path in (sample, generated):
        with mboxfilter.open(path) as box:
            mine = [dict(file=path, **m.as_dict()) for m in box]
        assert mine == tool_records([path])


def test_iteration_starts_again_each_time(five: str) -> None:
    with mboxfilter.open(five) as box:
        first = next(iter(box))
        assert first.number == 0
        assert rows(box) == FIVE_RECORDS
        assert rows(box) == FIVE_RECORDS
        assert list(box.records()) == list(box)


@pytest.mark.parametrize("kib", [1, 2, 3, 256, 1024])
def test_read_buffer_size_leaves_records_alone(five: str, kib: int) -> None:
    with mboxfilter.open(five, read_buffer_kib=kib) as box:
        assert rows(box) == FIVE_RECORDS


def test_jobs_leave_records_alone(five: str, tmp_path: pathlib.Path) -> None:
    with mboxfilter.open(five, jobs=4) as box:
        assert rows(box) == FIVE_RECORDS
    # A file of a few megabytes, which the parallel scan cuts into parts.
    path = str(write_mailbox(tmp_path / "big.mbox", 11, 12000))
    with mboxfilter.open(path) as box:
        expected = [m.as_dict() for m in box]
    for jobs in (2, 8):
        with mboxfilter.open(path, jobs=jobs) as box:
            assert [m.as_dict() for m in box] == expected
            assert box.count() == len(expected)
        assert mboxfilter.count(path, jobs=jobs) == len(expected)


def test_raw_8bit_reads_bytes_under_the_declared_set(five: str) -> None:
    with mboxfilter.open(five, raw_8bit=True) as box:
        subjects = [m.subject for m in box]
    assert subjects[3] == "cafÃ© raw"
    assert subjects[0] == "Café notes"


def test_records_compare_and_show(five: str) -> None:
    with mboxfilter.open(five) as box:
        a, b = list(box)[:2], list(box)[:2]
    assert a == b and a[0] != a[1]
    assert repr(a[1]).startswith("Record(number=1, offset=210, end=327, subject='Quoting'")
    assert a[1].extra == {}


# ---------------------------------------------------------------- counting


def test_count_is_the_whole_mailbox(five: str, sample: str) -> None:
    assert mboxfilter.count(five) == 5
    assert mboxfilter.count(sample) == len(tool_records([sample]))
    with mboxfilter.open(five) as box:
        it = iter(box)
        next(it)
        assert box.count() == 5
        assert len(box) == 5
        assert len(list(it)) == 4


def test_count_of_an_empty_mailbox(tmp_path: pathlib.Path) -> None:
    empty = tmp_path / "empty.mbox"
    empty.write_bytes(b"")
    assert mboxfilter.count(str(empty)) == 0
    with mboxfilter.open(empty) as box:
        assert list(box) == []


# ---------------------------------------------------------------- extraction


def test_extraction_by_number_offset_and_to_a_file(five: str, tmp_path: pathlib.Path) -> None:
    with mboxfilter.open(five) as box:
        assert box.extract(1) == MESSAGE_1
        assert box.extract_at(210) == MESSAGE_1
        out = tmp_path / "out.eml"
        with out.open("wb") as f:
            f.write(b"head\n")
            assert box.extract_to(f, 1) == len(MESSAGE_1)
            assert box.extract_to(f.fileno(), offset=210) == len(MESSAGE_1)
        assert out.read_bytes() == b"head\n" + MESSAGE_1 + MESSAGE_1


def test_extraction_is_the_tools(sample: str) -> None:
    with mboxfilter.open(sample) as box:
        for m in box:
            tool = subprocess.run(
                [tool_path(), "extract", sample, str(m.number)], check=True, capture_output=True
            ).stdout
            assert box.extract(m.number) == tool
            assert box.extract_at(m.offset) == tool


def test_message_is_parsed_by_the_email_package(sample: str) -> None:
    with mboxfilter.open(sample) as box:
        msg = box.message(1)
        assert isinstance(msg, email.message.EmailMessage)
        assert msg["subject"] == "Café au lait — réunion du lundi"
        assert msg.get_content_type().startswith("text/")


# ---------------------------------------------------------------- descriptors


def test_descriptors_file_objects_and_pipes(five: str) -> None:
    with open(five, "rb") as f:
        f.seek(100)
        with mboxfilter.open(f.fileno()) as box:
            assert box.name == "descriptor %d" % f.fileno()
            assert rows(box) == FIVE_RECORDS
        assert f.tell() == 100
    r, w = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(w, FIVE), os.close(w)))
    writer.start()
    try:
        with mboxfilter.open(r) as box:
            writer.join()
            assert rows(box) == FIVE_RECORDS
            assert box.extract(1) == MESSAGE_1
    finally:
        writer.join()
        os.close(r)
    with mboxfilter.open(pathlib.Path(five)) as box:
        assert box.count() == 5


# ---------------------------------------------------------------- progress and cancelling


def many(tmp_path: pathlib.Path) -> str:
    return str(write_mailbox(tmp_path / "many.mbox", 7, 2000))


def test_progress_reports_bytes_then_percent(tmp_path: pathlib.Path) -> None:
    path = many(tmp_path)
    calls = []
    with mboxfilter.open(path, progress=lambda *a: calls.append(a)) as box:
        box.count()
        size = box.size
        assert calls[-1] == ("scan", size, size)
        assert all(c[0] == "scan" and c[2] == size for c in calls)
        assert [c[1] for c in calls] == sorted(c[1] for c in calls)
        calls.clear()
        box.extract(3)
        assert calls and calls[-1] == ("extract", 100, 100)
        box.progress = None
        calls.clear()
        box.extract(4)
        assert calls == []


def test_cancelled_scan_resumes_without_losing_a_record(tmp_path: pathlib.Path) -> None:
    path = many(tmp_path)
    with mboxfilter.open(path) as box:
        expected = list(box)
    state = {"calls": 0}

    def cancel_third(phase: str, done: int, total: int) -> bool:
        state["calls"] += 1
        return state["calls"] == 3

    with mboxfilter.open(path, progress=cancel_third) as box:
        got = []
        it = iter(box)
        with pytest.raises(mboxfilter.CancelledError) as info:
            for m in it:
                got.append(m)
        assert info.value.code == 11
        assert str(info.value) == path + ": cancelled"
        # The same iterator goes on where the scan stopped: nothing lost, nothing repeated.
        got.extend(it)
        assert got == expected


def test_an_exception_in_the_callback_cancels_and_is_raised(tmp_path: pathlib.Path) -> None:
    path = many(tmp_path)

    class Stop(Exception):
        pass

    def boom(phase: str, done: int, total: int) -> None:
        raise Stop("from the callback")

    with mboxfilter.open(path, progress=boom) as box:
        with pytest.raises(Stop):
            box.count()
        box.progress = None
        assert box.count() == 2000


def test_interrupt_cancels_one_call(five: str) -> None:
    with mboxfilter.open(five) as box:
        box.interrupt()
        with pytest.raises(mboxfilter.CancelledError):
            box.count()
        assert box.count() == 5
        box.interrupt()
        with pytest.raises(mboxfilter.CancelledError):
            box.extract(0)
        assert box.extract(1) == MESSAGE_1


# ---------------------------------------------------------------- errors


def test_opening_failures(tmp_path: pathlib.Path, five: str) -> None:
    missing = str(tmp_path / "missing.mbox")
    cases = [
        (missing, {}, mboxfilter.NotFoundError, FileNotFoundError, missing + ": No such file or directory"),
        (str(tmp_path), {}, mboxfilter.IsDirectoryError, IsADirectoryError, str(tmp_path) + ": Is a directory"),
        (five, {"read_buffer_kib": 1048577}, mboxfilter.InvalidArgumentError, ValueError,
         "read_buffer_kib must be from 1 to 1048576 (or 0)"),
        (five, {"jobs": 5000}, mboxfilter.InvalidArgumentError, ValueError,
         "jobs must be from 1 to 1024 (or 0)"),
        (five, {"filter_library": "/nonexistent/libmboxfilter.so"}, mboxfilter.LibraryError, OSError,
         "cannot load the filter: /nonexistent/libmboxfilter.so: cannot open shared object file: "
         "No such file or directory (set MBOXFILTER_LIBRARY or filter_library)"),
    ]
    for path, options, kind, builtin, message in cases:
        with pytest.raises(kind) as info:
            mboxfilter.open(path, **options)
        assert isinstance(info.value, builtin)
        assert isinstance(info.value, mboxfilter.Error)
        assert str(info.value) == message
    with pytest.raises(mboxfilter.NotFoundError) as info:
        mboxfilter.count(missing)
    # Errors cross process boundaries (a Dask worker's) as themselves.
    back = pickle.loads(pickle.dumps(info.value))
    assert type(back) is mboxfilter.NotFoundError
    assert (back.code, str(back)) == (2, missing + ": No such file or directory")


def test_unreadable_mailbox_is_permission_denied(tmp_path: pathlib.Path, five: str) -> None:
    """Root reads everything, so then the check runs as nobody in a child."""
    locked = tmp_path / "locked.mbox"
    locked.write_bytes(FIVE)
    locked.chmod(0)
    tmp_path.chmod(0o755)
    code = (
        "import mboxfilter, sys\n"
        "try:\n"
        "    mboxfilter.open(sys.argv[1])\n"
        "except mboxfilter.PermissionDeniedError as e:\n"
        "    assert isinstance(e, PermissionError) and e.code == 4, e\n"
        "    print(e)\n"
    )
    user = {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mboxfilter.__file__).parents[1]))
    out = subprocess.run(
        [sys.executable, "-c", code, str(locked)], capture_output=True, text=True, env=env, **user
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == str(locked) + ": Permission denied\n"


def test_call_failures(five: str) -> None:
    with mboxfilter.open(five) as box:
        cases = [
            (lambda: box.extract(5), mboxfilter.NoSuchMessageError,
             five + ": no message 5 (it holds 5 messages, numbered 0 to 4)"),
            (lambda: box.extract(-1), mboxfilter.NoSuchMessageError, five + ": no message -1"),
            (lambda: box.message(99), mboxfilter.NoSuchMessageError,
             five + ": no message 99 (it holds 5 messages, numbered 0 to 4)"),
            (lambda: box.extract_at(100), mboxfilter.NoSuchMessageError,
             five + ": no message at offset 100 (use an offset that a record gives)"),
            (lambda: box.extract_to(os.open("/dev/full", os.O_WRONLY), 0), mboxfilter.WriteError,
             "writing the message: No space left on device"),
        ]
        for call, kind, message in cases:
            with pytest.raises(kind) as info:
                call()
            assert str(info.value) == message
            assert isinstance(info.value, LookupError) == (kind is mboxfilter.NoSuchMessageError)
            assert box.count() == 5  # the mailbox is still good
        with pytest.raises(TypeError):
            box.extract_to(1)
    with pytest.raises(ValueError):
        box.count()
    with pytest.raises(ValueError):
        list(box)
    box.close()
    assert box.closed


def test_a_changed_mailbox_is_reported(five: str) -> None:
    with mboxfilter.open(five) as box:
        assert box.extract(1) == MESSAGE_1
        with open(five, "ab") as f:
            f.write(b"\n")
        with pytest.raises(mboxfilter.ChangedError) as info:
            box.extract(1)
        assert str(info.value) == five + ": the file changed while it was read (%d bytes when " \
            "opened, %d now)" % (len(FIVE), len(FIVE) + 1)
        assert isinstance(info.value, OSError)


# ---------------------------------------------------------------- threads


def test_mailboxes_on_separate_threads(tmp_path: pathlib.Path, sample: str) -> None:
    expected = tool_records([sample])
    failures: List[str] = []

    def work(kib: int) -> None:
        for _ in range(10):
            with mboxfilter.open(sample, read_buffer_kib=kib) as box:
                got = [dict(file=sample, **m.as_dict()) for m in box]
                if got != expected or box.count() != len(expected):
                    failures.append("buffer %d KiB" % kib)

    threads = [threading.Thread(target=work, args=(k,)) for k in (1, 2, 3, 4, 64, 256)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_library_facts() -> None:
    assert mboxfilter.library_version() == "1.0.0"
    assert mboxfilter.features() & ~(mboxfilter.FEATURE_PARALLEL | mboxfilter.FEATURE_EXTRA_FIELDS) == 0


EXTRA_FIELDS = ["to", "cc", "message-id", "in-reply-to", "labels"]


@pytest.mark.parametrize("seed", [4, 5])
def test_extra_fields_are_the_tools(tmp_path: pathlib.Path, sample: str, seed: int) -> None:
    """The extra fields, as `mboxfilter list --fields` gives them: a missing field is null
    there and absent here, labels a list there and joined with commas here."""
    if not mboxfilter.features() & mboxfilter.FEATURE_EXTRA_FIELDS:
        pytest.skip("the library was built without GMime")
    generated = str(write_mailbox(tmp_path / "gen.mbox", seed, 300, extra_headers=True))
    for path in (sample, generated):
        out = subprocess.run(
            [tool_path(), "list", "--format", "json", "--fields", "number," + ",".join(EXTRA_FIELDS), path],
            check=True, capture_output=True,
        ).stdout
        expected = []
        for line in out.splitlines():
            row = json.loads(line)
            extra = {}
            for name in EXTRA_FIELDS:
                value = row[name.replace("-", "_")]
                if value is not None:
                    extra[name] = ",".join(value) if name == "labels" else value
            expected.append((row["number"], extra))
        with mboxfilter.open(path, extra_fields=True) as box:
            assert [(m.number, m.extra) for m in box] == expected
        with mboxfilter.open(path) as box:
            assert all(m.extra == {} for m in box)
