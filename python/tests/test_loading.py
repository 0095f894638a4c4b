"""How a Python process loads libmboxfilter-host: the host services it defines must reach the
filter it loads, whether the library was opened with RTLD_GLOBAL (as the package does) or with
the RTLD_LOCAL that most runtimes use. Each case runs in a fresh interpreter, since a library
once in the global scope stays there."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest

import mboxfilter
from mboxfilter import _native

# Counts a mailbox through ctypes alone, the host library opened with the mode given.
COUNT_WITH_CTYPES = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1], mode=getattr(ctypes, sys.argv[2]))
lib.mbx_errmsg.restype = ctypes.c_char_p
box = ctypes.c_void_p()
rc = lib.mbx_open(sys.argv[3].encode(), None, ctypes.byref(box))
count = ctypes.c_uint64()
if rc == 0:
    rc = lib.mbx_count(box, ctypes.byref(count))
print(rc, count.value, lib.mbx_errmsg(box).decode())
lib.mbx_close(box)
"""


def host_library() -> str:
    for path in _native.candidates():
        if os.path.exists(path):
            return path
    pytest.skip("no host library file to name (found through the loader's own path)")


@pytest.mark.parametrize("mode", ["RTLD_GLOBAL", "RTLD_LOCAL"])
def test_the_filter_binds_to_the_host_library(sample: str, mode: str) -> None:
    out = subprocess.run(
        [sys.executable, "-c", COUNT_WITH_CTYPES, host_library(), mode, sample],
        capture_output=True,
        text=True,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == "0 12 \n"
    assert out.stderr == ""


def run_package(code: str, **env: str) -> subprocess.CompletedProcess:
    full = dict(os.environ, PYTHONPATH=str(pathlib.Path(mboxfilter.__file__).parents[1]), **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full)


def test_environment_names_the_libraries(sample: str) -> None:
    code = "import mboxfilter, sys\nprint(mboxfilter.count(sys.argv[1]))\n"
    ok = run_package(code.replace("sys.argv[1]", repr(sample)), MBOXFILTER_HOST_LIBRARY=host_library())
    assert (ok.returncode, ok.stdout) == (0, "12\n"), ok.stderr

    code = (
        "import mboxfilter\n"
        "try:\n"
        "    mboxfilter.count(%r)\n"
        "except mboxfilter.LibraryError as e:\n"
        "    print(e.code, e)\n" % sample
    )
    no_host = run_package(code, MBOXFILTER_HOST_LIBRARY="/nonexistent/libmboxfilter-host.so.1")
    assert no_host.stdout.startswith("8 cannot load libmboxfilter-host (set MBOXFILTER_HOST_LIBRARY): ")
    assert "/nonexistent/libmboxfilter-host.so.1" in no_host.stdout

    no_filter = run_package(code, MBOXFILTER_LIBRARY="/nonexistent/libmboxfilter.so")
    assert no_filter.stdout == (
        "8 cannot load the filter: /nonexistent/libmboxfilter.so: cannot open shared object file: "
        "No such file or directory (set MBOXFILTER_LIBRARY or filter_library)\n"
    )
