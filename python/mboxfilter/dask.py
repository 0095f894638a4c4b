"""Records of many mailboxes as a Dask bag, spread over a cluster by file.

Mailboxes are independent, so each file is a task of its own: its records are read on
whichever worker runs it, through that worker's own libmboxfilter-host, and come back in
order by file, then by message number::

    from distributed import Client
    import mboxfilter.dask

    client = Client("scheduler:8786")
    bag = mboxfilter.dask.records(paths)
    bag.filter(lambda r: "invoice" in r["subject"].lower()).count().compute()
    df = bag.to_dataframe()  # with pandas: one row per message

Each record is a dict with the keys of ``mboxfilter list --format json``: file, number, offset,
end, subject, from, date (and the extra fields, when asked for and available). Every worker
needs the package and the libraries installed (or MBOXFILTER_HOST_LIBRARY in its environment).
"""

from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Union

import dask.bag

from . import open as _open_mailbox

__all__ = ["records", "dataframe", "read_records", "COLUMNS"]

#: The columns of :func:`dataframe`, in order, with their pandas dtypes.
COLUMNS = {
    "file": "object",
    "number": "int64",
    "offset": "int64",
    "end": "int64",
    "subject": "object",
    "from": "object",
    "date": "object",
}

Path = Union[str, "os.PathLike[str]"]


def read_records(paths: Iterable[str], options: Dict[str, Any]) -> List[Dict[str, Any]]:
    """The records of the files in ``paths``, in order: the work of one partition."""
    out: List[Dict[str, Any]] = []
    for path in paths:
        with _open_mailbox(path, **options) as box:
            for rec in box:
                d = {"file": path}
                d.update(rec.as_dict())
                out.append(d)
    return out


def records(paths: Iterable[Path], *, files_per_partition: int = 1, **options: Any) -> dask.bag.Bag:
    """A bag of the records of every mailbox in ``paths``, in order by file, then number.

    ``files_per_partition`` files make one task (1: each file its own task, which spreads
    best when files differ in size). The other options are those of :func:`mboxfilter.open`;
    a progress callback would run on the workers and is not allowed. A file that cannot be
    read makes the computation raise the package's error for it.
    """
    if "progress" in options:
        raise TypeError("records() takes no progress callback: it would run on the workers")
    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    names = [os.fspath(p) for p in paths]
    if not names:
        return dask.bag.from_sequence([], npartitions=1)
    bag = dask.bag.from_sequence(names, partition_size=files_per_partition)
    return bag.map_partitions(read_records, options)


def dataframe(paths: Iterable[Path], **options: Any) -> Any:
    """The records as a Dask dataframe with the columns of :data:`COLUMNS` (needs pandas)."""
    return records(paths, **options).to_dataframe(meta=COLUMNS)
