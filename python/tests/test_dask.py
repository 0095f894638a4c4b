"""Records of many mailboxes over a Dask cluster of worker processes: the same records, in order
by file then number, as `mboxfilter list --format json` over the same files. Skipped only where
Dask or distributed is not installed."""

from __future__ import annotations

import os
import pathlib

import pytest

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

import mboxfilter.dask  # noqa: E402
from conftest import ROOT, tool_records, write_mailbox  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # Workers are new interpreters: they find the package and the libraries as this one does.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (str(ROOT / "python"), os.environ.get("PYTHONPATH")) if p
    )
    cluster = distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=2,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=40,
    )
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def mailboxes(tmp_path_factory) -> list:
    d = tmp_path_factory.mktemp("many")
    return [str(write_mailbox(d / ("box%02d.mbox" % i), i, 20 + 7 * i)) for i in range(64)]


def test_records_over_worker_processes_are_the_tools(client, mailboxes) -> None:
    pids = set(client.run(os.getpid).values())
    assert len(pids) >= 2 and os.getpid() not in pids
    bag = mboxfilter.dask.records(mailboxes)
    assert bag.npartitions == 64
    got = bag.compute()
    assert got == tool_records(mailboxes)
    grouped = mboxfilter.dask.records(mailboxes, files_per_partition=5)
    assert grouped.npartitions == 13
    assert grouped.compute() == got


def test_dataframe_of_the_records(client, mailboxes) -> None:
    pytest.importorskip("pandas")
    df = mboxfilter.dask.dataframe(mailboxes[:8]).compute()
    expected = tool_records(mailboxes[:8])
    assert list(df.columns) == list(mboxfilter.dask.COLUMNS)
    assert len(df) == len(expected)
    assert df.to_dict("records") == expected
    assert mboxfilter.dask.records(mailboxes[:8]).to_dataframe().compute().shape == df.shape


def test_a_missing_file_fails_the_computation(client, mailboxes, tmp_path: pathlib.Path) -> None:
    missing = str(tmp_path / "missing.mbox")
    with pytest.raises(mboxfilter.NotFoundError) as info:
        mboxfilter.dask.records([mailboxes[0], missing]).compute()
    assert str(info.value) == missing + ": No such file or directory"


def test_no_progress_callback_on_workers(mailboxes) -> None:
    with pytest.raises(TypeError):
        mboxfilter.dask.records(mailboxes, progress=print)
    assert mboxfilter.dask.records([]).compute() == []
