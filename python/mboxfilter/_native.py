"""The C interface of libmboxfilter-host (mboxfilter_host.h) through ctypes.

The layouts below mirror the header's structs field for field; the library is found once and
loaded with RTLD_GLOBAL, so that the filter it loads binds the host services it defines.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import List, Optional

# mbx_code
OK = 0
E_INVALID = 1
E_NOT_FOUND = 2
E_IS_DIRECTORY = 3
E_ACCESS = 4
E_READ = 5
E_WRITE = 6
E_NO_MEMORY = 7
E_LIBRARY = 8
E_FILTER = 9
E_NO_MESSAGE = 10
E_CANCELLED = 11
E_TOO_SMALL = 12
E_CHANGED = 13

FEATURE_PARALLEL = 1 << 0
FEATURE_EXTRA_FIELDS = 1 << 1

PHASE_SCAN = 1
PHASE_EXTRACT = 2

OPEN_RAW_8BIT = 1 << 0
OPEN_EXTRA_FIELDS = 1 << 1

BY_NUMBER = 0
BY_OFFSET = 1

SONAME = "libmboxfilter-host.so.1"

PROGRESS_FN = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64
)


class Options(ctypes.Structure):
    """mbx_options."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("read_buffer_kib", ctypes.c_uint32),
        ("jobs", ctypes.c_uint32),
        ("filter_library", ctypes.c_char_p),
        ("progress", PROGRESS_FN),
        ("progress_data", ctypes.c_void_p),
    ]


class Field(ctypes.Structure):
    """mbx_field."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("value", ctypes.c_void_p),
        ("value_size", ctypes.c_size_t),
    ]


class Record(ctypes.Structure):
    """mbx_record: eleven 8-byte words, read in bulk by the iterator (RECORD_FORMAT)."""

    _fields_ = [
        ("number", ctypes.c_uint64),
        ("offset", ctypes.c_uint64),
        ("end", ctypes.c_uint64),
        ("subject", ctypes.c_void_p),
        ("sender", ctypes.c_void_p),
        ("date", ctypes.c_void_p),
        ("subject_size", ctypes.c_size_t),
        ("sender_size", ctypes.c_size_t),
        ("date_size", ctypes.c_size_t),
        ("extra", ctypes.POINTER(Field)),
        ("extra_count", ctypes.c_size_t),
    ]


# The record as struct.unpack_from reads it: pointers and sizes are 8-byte words on the
# platforms the library builds for (x86-64 and other LP64 Linux).
RECORD_FORMAT = "=11Q"
assert ctypes.sizeof(Record) == 88, "mbx_record layout"
assert ctypes.sizeof(Options) == 40, "mbx_options layout"


class LibraryNotFound(OSError):
    """No libmboxfilter-host could be loaded; the message lists what was tried."""


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


def candidates() -> List[str]:
    """The files tried for the host library, in order."""
    env = os.environ.get("MBOXFILTER_HOST_LIBRARY")
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    out: List[str] = []
    try:
        from . import _install  # written by the project's install step

        out.append(os.path.normpath(os.path.join(here, _install.LIBDIR, SONAME)))
    except ImportError:
        pass
    # The dynamic loader's own search: LD_LIBRARY_PATH, the cache of ldconfig, /usr/lib.
    out.append(SONAME)
    # Run from a source tree: that tree's build directory.
    tree = os.path.normpath(os.path.join(here, "..", ".."))
    if os.path.exists(os.path.join(tree, "python", "pyproject.toml")):
        out.append(os.path.join(tree, "build", SONAME))
    return out


def _declare(lib: ctypes.CDLL) -> None:
    c = ctypes
    box = c.c_void_p
    sigs = {
        "mbx_strerror": (c.c_char_p, [c.c_int]),
        "mbx_version": (c.c_char_p, []),
        "mbx_features": (c.c_uint32, []),
        "mbx_options_init": (None, [c.POINTER(Options)]),
        "mbx_open": (c.c_int, [c.c_char_p, c.POINTER(Options), c.POINTER(box)]),
        "mbx_open_fd": (c.c_int, [c.c_int, c.POINTER(Options), c.POINTER(box)]),
        "mbx_close": (None, [box]),
        "mbx_errcode": (c.c_int, [box]),
        "mbx_errmsg": (c.c_char_p, [box]),
        "mbx_file_size": (c.c_uint64, [box]),
        "mbx_set_progress": (None, [box, PROGRESS_FN, c.c_void_p]),
        "mbx_interrupt": (None, [box]),
        "mbx_next": (c.c_int, [box, c.c_void_p, c.c_size_t, c.POINTER(c.c_size_t)]),
        "mbx_rewind": (c.c_int, [box]),
        "mbx_count": (c.c_int, [box, c.POINTER(c.c_uint64)]),
        "mbx_extract_to_fd": (
            c.c_int,
            [box, c.c_int, c.c_uint64, c.c_int, c.POINTER(c.c_uint64)],
        ),
        "mbx_extract_to_buffer": (
            c.c_int,
            [box, c.c_int, c.c_uint64, c.c_void_p, c.c_size_t, c.POINTER(c.c_size_t)],
        ),
        "mbx_extract_bytes": (
            c.c_int,
            [box, c.c_int, c.c_uint64, c.POINTER(c.c_void_p), c.POINTER(c.c_size_t)],
        ),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def library() -> ctypes.CDLL:
    """The host library, loaded on first use (thread-safe)."""
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        tried = []
        for path in candidates():
            try:
                lib = ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
            except OSError as e:
                tried.append(str(e))
                continue
            _declare(lib)
            _lib = lib
            return lib
        raise LibraryNotFound(
            "cannot load libmboxfilter-host (set MBOXFILTER_HOST_LIBRARY): " + "; ".join(tried)
        )
