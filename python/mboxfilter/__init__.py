"""Records of Unix mailboxes as the mbox filter reads them.

The filter finds the messages of a mailbox (a separator line counts only where the filter's
rules say so, not at every body line that begins "From "), reads their Subject, From and Date
headers into UTF-8, and copies a message's bytes on request. This package reaches it through
libmboxfilter-host with ctypes and the standard library only::

    import mboxfilter

    with mboxfilter.open("inbox.mbox") as box:
        for m in box:
            print(m.number, m.offset, m.date, m.sender, m.subject)
        msg = box.message(3)  # email.message.EmailMessage
    print(mboxfilter.count("inbox.mbox"))

Every failure is an :class:`Error` carrying the library's code and one-line message; the
subclasses also derive from the matching built-in exception (a missing mailbox is a
``FileNotFoundError``, a message number it does not hold a ``LookupError``).
"""

from __future__ import annotations

import ctypes
import email.message
import email.parser
import email.policy
import os
import struct
from typing import Any, Callable, Dict, Iterator, List, Optional, Union

from . import _native

__all__ = [
    "open",
    "count",
    "Mailbox",
    "Record",
    "Error",
    "InvalidArgumentError",
    "NotFoundError",
    "IsDirectoryError",
    "PermissionDeniedError",
    "ReadError",
    "WriteError",
    "OutOfMemoryError",
    "LibraryError",
    "FilterError",
    "NoSuchMessageError",
    "CancelledError",
    "BufferTooSmallError",
    "ChangedError",
    "features",
    "library_version",
]

__version__ = "0.1.0"

PathOrFd = Union[str, bytes, "os.PathLike[str]", int]
#: ``progress(phase, done, total)``: phase is "scan" (done and total in bytes of the file) or
#: "extract" (a percentage: total is 100). A true result, or an exception, cancels the call.
ProgressCallback = Callable[[str, int, int], Any]


# ---------------------------------------------------------------- errors


class Error(Exception):
    """A failure reported by the host library: ``code`` is its mbx_code, ``message`` its text."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Any:
        # Pickled whole, so that an error raised on a Dask worker arrives as itself.
        return (type(self), (self.code, self.message))


class InvalidArgumentError(Error, ValueError):
    """An argument out of its range."""


class NotFoundError(Error, FileNotFoundError):
    """The mailbox does not exist."""


class IsDirectoryError(Error, IsADirectoryError):
    """The mailbox is a directory."""


class PermissionDeniedError(Error, PermissionError):
    """The mailbox may not be read."""


class ReadError(Error, OSError):
    """Reading the mailbox failed."""


class WriteError(Error, OSError):
    """Writing an extracted message failed."""


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out, the filter's or the library's."""


class LibraryError(Error, OSError):
    """The host library or the filter could not be loaded."""


class FilterError(Error):
    """The filter gave up, or its calls came out of their order."""


class NoSuchMessageError(Error, LookupError):
    """No message with that number, or none at that offset."""


class CancelledError(Error):
    """The progress callback or :meth:`Mailbox.interrupt` stopped the call."""


class BufferTooSmallError(Error):
    """The buffer given cannot hold the message."""


class ChangedError(Error, OSError):
    """The mailbox changed while it was read: records or a copy may mix two versions."""


_ERRORS = {
    _native.E_INVALID: InvalidArgumentError,
    _native.E_NOT_FOUND: NotFoundError,
    _native.E_IS_DIRECTORY: IsDirectoryError,
    _native.E_ACCESS: PermissionDeniedError,
    _native.E_READ: ReadError,
    _native.E_WRITE: WriteError,
    _native.E_NO_MEMORY: OutOfMemoryError,
    _native.E_LIBRARY: LibraryError,
    _native.E_FILTER: FilterError,
    _native.E_NO_MESSAGE: NoSuchMessageError,
    _native.E_CANCELLED: CancelledError,
    _native.E_TOO_SMALL: BufferTooSmallError,
    _native.E_CHANGED: ChangedError,
}


def _lib() -> ctypes.CDLL:
    try:
        return _native.library()
    except _native.LibraryNotFound as e:
        raise LibraryError(_native.E_LIBRARY, str(e)) from None


def features() -> int:
    """What the loaded library can do: a mask of ``FEATURE_PARALLEL`` and
    ``FEATURE_EXTRA_FIELDS``."""
    return int(_lib().mbx_features())


def library_version() -> str:
    """The host library's version text."""
    return _lib().mbx_version().decode()


FEATURE_PARALLEL = _native.FEATURE_PARALLEL
FEATURE_EXTRA_FIELDS = _native.FEATURE_EXTRA_FIELDS


# ---------------------------------------------------------------- records


class Record:
    """One message of a mailbox.

    ``number`` counts from 0 in the file (the number :meth:`Mailbox.extract` takes); ``offset``
    is the first byte after the separator line (what :meth:`Mailbox.extract_at` takes); ``end``
    is where the next separator line starts, or the file's size. ``subject``, ``sender`` and
    ``date`` are the filter's reading of Subject, From and Date, with its stand-ins where one is
    missing. ``extra`` holds the extra fields when asked for (``extra_fields=True``) and
    available (``features() & FEATURE_EXTRA_FIELDS``): "to", "cc", "message-id", "in-reply-to"
    and "labels" (comma-joined) as ``mboxfilter list --fields`` reads them from the message's
    header block, each only where the message has it; else it is empty.
    """

    __slots__ = ("number", "offset", "end", "subject", "sender", "date", "extra")

    def __init__(
        self,
        number: int,
        offset: int,
        end: int,
        subject: str,
        sender: str,
        date: str,
        extra: Optional[Dict[str, str]] = None,
    ) -> None:
        self.number = number
        self.offset = offset
        self.end = end
        self.subject = subject
        self.sender = sender
        self.date = date
        self.extra: Dict[str, str] = extra if extra is not None else {}

    def as_dict(self) -> Dict[str, Any]:
        """The record with the keys of ``mboxfilter list --format json`` (but for ``file``),
        and the extra fields after them."""
        d: Dict[str, Any] = {
            "number": self.number,
            "offset": self.offset,
            "end": self.end,
            "subject": self.subject,
            "from": self.sender,
            "date": self.date,
        }
        d.update(self.extra)
        return d

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Record):
            return NotImplemented
        return all(getattr(self, k) == getattr(other, k) for k in self.__slots__)

    def __repr__(self) -> str:
        return "Record(number=%d, offset=%d, end=%d, subject=%r, sender=%r, date=%r)" % (
            self.number,
            self.offset,
            self.end,
            self.subject,
            self.sender,
            self.date,
        )


# ---------------------------------------------------------------- mailboxes

_BATCH = 1024
_RECORD_SIZE = ctypes.sizeof(_native.Record)
_unpack = struct.Struct(_native.RECORD_FORMAT).unpack_from
_string_at = ctypes.string_at


def _text(address: int, size: int) -> str:
    return _string_at(address, size).decode("utf-8", "replace")


class Mailbox:
    """One open mailbox; see :func:`open`. Use it from one thread at a time (separate
    mailboxes may be used on separate threads at once), and close it, or use it as a context
    manager."""

    def __init__(
        self,
        source: PathOrFd,
        *,
        read_buffer_kib: int = 0,
        jobs: int = 0,
        raw_8bit: bool = False,
        extra_fields: bool = False,
        progress: Optional[ProgressCallback] = None,
        filter_library: Optional[str] = None,
    ) -> None:
        lib = _lib()
        self._lib = lib
        self._box = ctypes.c_void_p()
        self._progress: Optional[ProgressCallback] = None
        self._progress_error: Optional[BaseException] = None
        # The C callback must outlive every call that may make it.
        self._trampoline = _native.PROGRESS_FN(self._on_progress)
        self._no_progress = ctypes.cast(None, _native.PROGRESS_FN)
        options = _native.Options()
        lib.mbx_options_init(ctypes.byref(options))
        options.read_buffer_kib = read_buffer_kib
        options.jobs = jobs
        options.flags = (_native.OPEN_RAW_8BIT if raw_8bit else 0) | (
            _native.OPEN_EXTRA_FIELDS if extra_fields else 0
        )
        if filter_library is not None:
            options.filter_library = os.fsencode(filter_library)
        if isinstance(source, int) and not isinstance(source, bool):
            self.name = "descriptor %d" % source
            rc = lib.mbx_open_fd(source, ctypes.byref(options), ctypes.byref(self._box))
        else:
            path = os.fsencode(source)
            self.name = os.fsdecode(path)
            rc = lib.mbx_open(path, ctypes.byref(options), ctypes.byref(self._box))
        if rc != _native.OK:
            error = self._error(rc)
            self.close()
            raise error
        self.progress = progress

    # -- the box's life

    def close(self) -> None:
        """Closes the mailbox; later calls raise ``ValueError``. Closing twice is harmless."""
        box = getattr(self, "_box", None)
        if box:
            self._lib.mbx_close(box)
            self._box = ctypes.c_void_p()

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has been called."""
        return not self._box

    def __enter__(self) -> "Mailbox":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "%d bytes" % self.size
        return "<mboxfilter.Mailbox %r, %s>" % (self.name, state)

    def _live(self) -> ctypes.c_void_p:
        if not self._box:
            raise ValueError("I/O operation on a closed mailbox")
        return self._box

    def _error(self, rc: int) -> Error:
        text = self._lib.mbx_errmsg(self._box)
        message = text.decode("utf-8", "replace") if text else self._lib.mbx_strerror(rc).decode()
        return _ERRORS.get(rc, Error)(rc, message)

    def _check(self, rc: int) -> None:
        if rc == _native.OK:
            self._progress_error = None
            return
        pending = self._progress_error
        self._progress_error = None
        if rc == _native.E_CANCELLED and pending is not None:
            raise pending
        raise self._error(rc)

    # -- progress

    @property
    def progress(self) -> Optional[ProgressCallback]:
        """The callback for scans and extractions (see ``ProgressCallback``), or None."""
        return self._progress

    @progress.setter
    def progress(self, callback: Optional[ProgressCallback]) -> None:
        box = self._live()
        self._progress = callback
        self._lib.mbx_set_progress(
            box, self._trampoline if callback is not None else self._no_progress, None
        )

    def _on_progress(self, _data: int, phase: int, done: int, total: int) -> int:
        callback = self._progress
        if callback is None:
            return 0
        try:
            return 1 if callback("scan" if phase == _native.PHASE_SCAN else "extract", done, total) else 0
        except BaseException as e:  # raised again once the library has returned
            self._progress_error = e
            return 1

    def interrupt(self) -> None:
        """Makes the running call on this mailbox (or else the next one) raise
        :class:`CancelledError`. Safe from another thread or a signal handler. A cancelled
        scan resumes where it stopped."""
        if self._box:
            self._lib.mbx_interrupt(self._box)

    # -- records

    @property
    def size(self) -> int:
        """The mailbox's size in bytes when it was opened."""
        return int(self._lib.mbx_file_size(self._live()))

    def __iter__(self) -> Iterator[Record]:
        """Every record, from the first message: each iteration starts again from the first,
        and a new one ends the one before. After :class:`CancelledError` (or any error raised
        by the progress callback) the same iterator goes on where the scan stopped."""
        return _Records(self)

    def records(self) -> Iterator[Record]:
        """The same as iterating over the mailbox."""
        return iter(self)

    @staticmethod
    def _extra(rec: _native.Record) -> Dict[str, str]:
        return {
            rec.extra[k].name.decode(): _text(rec.extra[k].value, rec.extra[k].value_size)
            for k in range(rec.extra_count)
        }

    def count(self) -> int:
        """The number of messages in the whole mailbox (the first call scans it)."""
        n = ctypes.c_uint64()
        self._check(self._lib.mbx_count(self._live(), ctypes.byref(n)))
        return n.value

    def __len__(self) -> int:
        return self.count()

    # -- extraction

    def _bytes(self, by: int, key: int) -> bytes:
        if key < 0:
            raise NoSuchMessageError(_native.E_NO_MESSAGE, "%s: no message %d" % (self.name, key))
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        self._check(
            self._lib.mbx_extract_bytes(self._live(), by, key, ctypes.byref(data), ctypes.byref(size))
        )
        return _string_at(data.value, size.value) if size.value else b""

    def extract(self, number: int) -> bytes:
        """The bytes of message ``number`` as the filter extracts them: its lines after the
        separator line, with quoted ">From " lines unquoted."""
        return self._bytes(_native.BY_NUMBER, number)

    def extract_at(self, offset: int) -> bytes:
        """The same for the message at ``offset`` (a record's ``offset``), without scanning up
        to it."""
        return self._bytes(_native.BY_OFFSET, offset)

    def extract_to(self, file: Any, number: Optional[int] = None, *, offset: Optional[int] = None) -> int:
        """Writes a message, by ``number`` or by ``offset``, to ``file`` (a descriptor or an
        object with ``fileno()``, at its position) and returns the bytes written."""
        if (number is None) == (offset is None):
            raise TypeError("extract_to takes a number or an offset")
        if hasattr(file, "flush"):
            file.flush()
        fd = file if isinstance(file, int) else file.fileno()
        by, key = (_native.BY_NUMBER, number) if number is not None else (_native.BY_OFFSET, offset)
        assert key is not None
        if key < 0:
            raise NoSuchMessageError(_native.E_NO_MESSAGE, "%s: no message %d" % (self.name, key))
        written = ctypes.c_uint64()
        self._check(self._lib.mbx_extract_to_fd(self._live(), by, key, fd, ctypes.byref(written)))
        return written.value

    def message(self, number: int) -> email.message.EmailMessage:
        """Message ``number`` parsed by the standard ``email`` package with its default
        policy."""
        parser = email.parser.BytesParser(policy=email.policy.default)
        msg = parser.parsebytes(self.extract(number))
        assert isinstance(msg, email.message.EmailMessage)
        return msg


class _Records:
    """The iterator of a mailbox's records: one call of the library per batch, the batch's
    records made at once."""

    __slots__ = ("_box", "_batch", "_view", "_address", "_filled", "_rows")

    def __init__(self, box: Mailbox) -> None:
        box._check(box._lib.mbx_rewind(box._live()))
        self._box = box
        self._batch = (_native.Record * _BATCH)()
        self._view = memoryview(self._batch).cast("B")
        self._address = ctypes.addressof(self._batch)
        self._filled = ctypes.c_size_t()
        self._rows: Iterator[Record] = iter(())

    def __iter__(self) -> "_Records":
        return self

    def __next__(self) -> Record:
        try:
            return next(self._rows)
        except StopIteration:
            pass
        box = self._box
        box._check(box._lib.mbx_next(box._live(), self._address, _BATCH, ctypes.byref(self._filled)))
        n = self._filled.value
        if n == 0:
            raise StopIteration
        view, batch = self._view, self._batch
        rows = []
        for i in range(n):
            number, offset, end, subject, sender, date, ns, nf, nd, _, nx = _unpack(
                view, i * _RECORD_SIZE
            )
            rows.append(
                Record(
                    number,
                    offset,
                    end,
                    _string_at(subject, ns).decode("utf-8", "replace"),
                    _string_at(sender, nf).decode("utf-8", "replace"),
                    _string_at(date, nd).decode("utf-8", "replace"),
                    Mailbox._extra(batch[i]) if nx else None,
                )
            )
        self._rows = iter(rows)
        return next(self._rows)


def open(source: PathOrFd, **options: Any) -> Mailbox:
    """Opens a mailbox by path, or by an open descriptor (read through a duplicate; input that
    cannot seek is copied to a temporary file first).

    Options: ``read_buffer_kib`` (the filter's read buffer, 1 to 1048576; 0 for 256),
    ``jobs`` (threads for one file, for iteration and count, where the library has the parallel
    scan: ``features() & FEATURE_PARALLEL``; the records are the same either way), ``raw_8bit`` (read undecoded 8-bit header bytes under the set the filter
    declared instead of guessing UTF-8 or Windows-1252), ``extra_fields``, ``progress`` (see
    ``ProgressCallback``), ``filter_library`` (the filter's file; by default the one beside the
    host library, or ``$MBOXFILTER_LIBRARY``).
    """
    return Mailbox(source, **options)


def count(source: PathOrFd, **options: Any) -> int:
    """The number of messages in a mailbox; the options are those of :func:`open`."""
    with Mailbox(source, **options) as box:
        return box.count()
