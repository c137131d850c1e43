"""Archives and streams closed, collected or never made while they are in use: from another
thread during extraction or testing, from a progress callback, a stream read after its archive
went, and the extension's classes made by __new__ alone or initialised twice. Threads that could
hang are daemons joined with a time limit, so that a deadlock fails the test."""
import gc
import os
import subprocess
import threading
import time

import pytest

import sorvel
from sorvel import _sorvel

from conftest import conformance_dir

CASE = os.path.join(conformance_dir(), "cases", "plain_blocks")
PATH = os.path.join(CASE, "archive.sva")
LIMIT = 60  # seconds a thread may take before it is taken as hung


@pytest.fixture
def archive(cases_dir):
    with sorvel.Archive(PATH, password="") as opened:
        yield opened


def run_in_thread(target):
    """Starts `target` on a daemon thread; returns a call that joins it (failing on a hang) and
    hands back what it returned or raises what it raised."""
    outcome = {}

    def body():
        try:
            outcome["value"] = target()
        except BaseException as error:  # handed to the joining thread
            outcome["error"] = error
    thread = threading.Thread(target=body, daemon=True)
    thread.start()

    def join():
        thread.join(LIMIT)
        assert not thread.is_alive(), "the thread hangs"
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]
    return join


def wait_until(condition):
    deadline = time.monotonic() + LIMIT
    while not condition():
        assert time.monotonic() < deadline, "the condition never came"
        time.sleep(0.001)


def expected_tree(tmp_path):
    """Every file's path and bytes as an extraction on its own writes them."""
    out = tmp_path / "expected"
    with sorvel.Archive(PATH, password="") as archive:
        archive.extractall(out)
    return files_of(out)


def files_of(folder):
    found = {}
    for parent, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(parent, name), "rb") as f:
                found[os.path.relpath(os.path.join(parent, name), folder)] = f.read()
    return found


def first_file(expected):
    return min(name for name, data in expected.items() if len(data) >= 64)


WORK = {
    "test": lambda archive, out, progress: archive.test(progress),
    "extractall": lambda archive, out, progress: archive.extractall(out, progress=progress),
}


def check_work_done(work, result, out, expected):
    """The work ran to its end: nothing cut short by the close."""
    if work == "test":
        assert result["problems"] == [] and result["files"] == len(expected)
        assert result["bytes"] == sum(len(data) for data in expected.values())
    else:
        assert result == []
        assert files_of(out) == expected


@pytest.mark.parametrize("work", sorted(WORK))
def test_close_from_another_thread_waits_for_the_work_running_there(cases_dir, tmp_path, work):
    expected = expected_tree(tmp_path)
    for attempt in range(3):
        archive = sorvel.Archive(PATH, password="")
        started = threading.Event()
        events = []

        def progress(*_):
            events.append("progress")
            started.set()
            # The closer has begun: from here on the work goes on with the archive closed.
            wait_until(lambda: archive._archive.closed)
            return True
        out = tmp_path / ("out%d" % attempt)
        finished = run_in_thread(lambda: WORK[work](archive, out, progress))
        assert started.wait(LIMIT)
        archive.close()
        events.append("closed")
        check_work_done(work, finished(), out, expected)
        assert events.count("progress") > 1 and events[-1] == "closed"
        for call in (archive.test, archive.facts, lambda: archive.read(first_file(expected)),
                     lambda: archive.extractall(out)):
            with pytest.raises(ValueError, match="closed archive"):
                call()
        archive.close()


@pytest.mark.parametrize("work", sorted(WORK))
def test_close_from_a_progress_callback_takes_effect_when_the_work_returns(cases_dir, tmp_path, work):
    expected = expected_tree(tmp_path)
    archive = sorvel.Archive(PATH, password="")
    seen = []

    def progress(*_):
        if not seen:
            archive.close()
        seen.append(archive._archive.closed)
        return True
    out = tmp_path / "out"
    result = run_in_thread(lambda: WORK[work](archive, out, progress))()
    check_work_done(work, result, out, expected)
    assert len(seen) > 1 and all(seen)
    with pytest.raises(ValueError, match="closed archive"):
        archive.test()


@pytest.mark.parametrize("work", sorted(WORK))
def test_work_started_from_its_own_progress_callback_raises(cases_dir, tmp_path, work):
    """The archive's turn is this thread's: waiting for it would never end."""
    archive = sorvel.Archive(PATH, password="")

    def progress(*_):
        archive.test()
    with pytest.raises(RuntimeError, match="busy with a call of this thread"):
        run_in_thread(lambda: WORK[work](archive, tmp_path / "out", progress))()
    assert archive.test()["problems"] == []  # the turn was given back


def bench_data():
    """The tool that writes the benchmarks' archives (tests/tools/bench_data), from the build the
    package was loaded from, or as SORVEL_BENCH_DATA names it."""
    tool = os.environ.get("SORVEL_BENCH_DATA") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sorvel.__file__)))), "tests", "bench_data")
    if not os.access(tool, os.X_OK):
        pytest.skip("no bench_data at %s to write an archive of many files with" % tool)
    return tool


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    """An archive of 2 folders of 100 files each, enough for extraction to write with its writer
    threads, which call the progress callback too; and the same files as plain files."""
    folder = tmp_path_factory.mktemp("many")
    subprocess.run([bench_data(), "tree", "", str(folder / "tree.sva"), str(folder / "plain"), "2"], check=True,
                   stdout=subprocess.DEVNULL)
    return str(folder / "tree.sva"), files_of(folder / "plain")


@pytest.mark.parametrize("action", ["close", "test"])
def test_a_progress_callback_on_a_writer_thread_counts_as_its_own_work(tmp_path, many_files, action):
    """close() from there takes effect when extraction returns, and work started from there
    raises: waiting for the extraction it is part of would never end."""
    path, expected = many_files
    archive = sorvel.Archive(path, password="")
    starter = []
    writers = []

    def progress(*_):
        if threading.get_ident() == starter[0] or writers:
            return True
        writers.append(threading.get_ident())
        if action == "close":
            archive.close()
        else:
            archive.test()
        return True

    def extract():
        starter.append(threading.get_ident())
        return archive.extractall(tmp_path / "out", progress=progress)
    finished = run_in_thread(extract)
    if action == "close":
        assert finished() == []
        assert files_of(tmp_path / "out") == expected
        assert archive._archive.closed
    else:
        with pytest.raises(RuntimeError, match="busy with a call of this thread"):
            finished()
        assert archive.test()["files"] == len(expected)
    assert writers, "no progress was told from a writer thread"


def test_a_call_waiting_for_its_turn_raises_once_the_archive_is_closed(cases_dir, tmp_path):
    archive = sorvel.Archive(PATH, password="")
    release = threading.Event()
    started = threading.Event()

    def progress(*_):
        started.set()
        assert release.wait(LIMIT)
    first = run_in_thread(lambda: archive.test(progress))
    assert started.wait(LIMIT)
    second = run_in_thread(lambda: archive.extractall(tmp_path / "out"))
    closer = run_in_thread(archive.close)
    wait_until(lambda: archive._archive.closed)
    release.set()
    assert first()["problems"] == []
    closer()
    with pytest.raises(ValueError, match="closed archive"):
        second()
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("gone", ["closed", "collected"])
def test_a_stream_reads_on_after_its_archive_is_closed_or_collected(cases_dir, gone):
    archive = sorvel.Archive(PATH, password="")
    member = max((i for i in archive.infolist() if not i.is_dir()), key=lambda i: i.file_size).filename
    content = archive.read(member)
    f = archive.open(member)
    head = f.read(1000)
    archive.close()
    if gone == "collected":
        del archive
        gc.collect()
    assert head + f.read() == content
    f.seek(-5, os.SEEK_END)
    assert f.read() == content[-5:]
    f.close()
    with pytest.raises(ValueError):
        f.read(1)


def test_threads_sharing_one_stream_take_turns_and_a_close_waits_for_the_read(archive):
    member = max((i for i in archive.infolist() if not i.is_dir()), key=lambda i: i.file_size).filename
    content = archive.read(member)
    f = archive.open(member)
    chunks = []

    def reader():
        while True:
            try:
                chunk = f.read(777)
            except ValueError:  # closed under it
                return
            if not chunk:
                return
            chunks.append(chunk)
    readers = [run_in_thread(reader) for _ in range(4)]
    for join in readers:
        join()
    # Each read took its bytes where the one before left the shared position.
    assert sum(len(c) for c in chunks) == len(content)
    assert all(content.find(c) >= 0 for c in chunks)
    f.seek(0)
    readers = [run_in_thread(reader) for _ in range(4)]
    f.close()
    for join in readers:
        join()
    with pytest.raises(ValueError):
        f.read(1)


def test_a_buffer_readinto_cannot_fill_whole_is_refused(archive):
    stream = archive._archive.open(next(i.filename for i in archive.infolist() if i.file_size >= 64))
    backing = bytearray(64)
    for buffer, error in ((memoryview(backing)[::-1], BufferError),  # the bytes run backwards
                          (memoryview(backing)[::2], BufferError),
                          (bytes(16), BufferError)):  # read-only
        with pytest.raises(error):
            stream.readinto(buffer)
    assert backing == bytearray(64)
    assert stream.readinto(memoryview(backing)[8:]) > 0


ARCHIVE_CALLS = {
    "items": lambda a, tmp: a.items(),
    "info": lambda a, tmp: a.info("x"),
    "open": lambda a, tmp: a.open("x"),
    "facts": lambda a, tmp: a.facts(),
    "test": lambda a, tmp: a.test(),
    "extract": lambda a, tmp: a.extract(str(tmp)),
}


@pytest.mark.parametrize("call", sorted(ARCHIVE_CALLS))
def test_an_archive_made_by_new_alone_refuses_every_call(tmp_path, call):
    unmade = _sorvel.Archive.__new__(_sorvel.Archive)
    assert unmade.closed
    with pytest.raises(ValueError, match="never opened"):
        ARCHIVE_CALLS[call](unmade, tmp_path / "out")
    unmade.close()
    with pytest.raises(ValueError, match="closed archive"):
        ARCHIVE_CALLS[call](unmade, tmp_path / "out")
    with pytest.raises(ValueError, match="closed archive"):
        unmade.__init__(PATH, password="")
    assert not (tmp_path / "out").exists()


def test_an_archive_is_opened_by_init_once(cases_dir):
    made = _sorvel.Archive.__new__(_sorvel.Archive)
    made.__init__(PATH, password="")
    items = [i.path for i in made.items()]
    assert items
    with pytest.raises(RuntimeError, match="already opened"):
        made.__init__(PATH, password="")
    assert [i.path for i in made.items()] == items
    # An __init__ that failed leaves it unopened, to be opened again.
    failed = _sorvel.Archive.__new__(_sorvel.Archive)
    with pytest.raises(sorvel.Error):
        failed.__init__(PATH + ".missing")
    failed.__init__(PATH, password="")
    assert [i.path for i in failed.items()] == items


@pytest.mark.parametrize("cls", [_sorvel.Stream, _sorvel.ItemInfo, _sorvel.Archive])
def test_no_instance_is_left_unmade(cls):
    makers = [lambda: object.__new__(cls), lambda: cls.__mro__[1].__new__(cls)]
    if cls is not _sorvel.Archive:
        makers += [cls, lambda: cls.__new__(cls)]
    for make in makers:
        with pytest.raises(TypeError):
            make()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
