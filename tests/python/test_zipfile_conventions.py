"""The sorvel package where zipfile's users have habits: the exceptions they catch, archives
given as file objects, `in`, iteration and len(), date_time, and `python3 -m sorvel`."""
import errno
import io
import os
import subprocess
import sys
import time

import pytest

import sorvel

from conftest import ROOT, conformance_dir

SAMPLE = os.path.join(ROOT, "examples", "sample.sva")
SAMPLE_PASSWORD = "sorvel-example"
CASES = os.path.join(conformance_dir(), "cases")
DAMAGED = os.path.join(CASES, "damaged_files", "archive.sva")
DAMAGED_PASSWORD = "files!"
UNENCRYPTED = os.path.join(CASES, "plain_tree", "archive.sva")


def needs(path):
    if not os.path.isfile(path):
        pytest.skip("no archive at %s" % path)
    return path


def missing(tmp_path):
    return str(tmp_path / "missing.sva")


def unreadable(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads a file whatever its mode")
    path = tmp_path / "locked.sva"
    path.write_bytes(open(SAMPLE, "rb").read())
    path.chmod(0)
    return str(path)


def folder(tmp_path):
    return str(tmp_path)


def through_a_file(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    return str(tmp_path / "file" / "a.sva")


@pytest.mark.parametrize("make, system_class, number, reason", [
    (missing, FileNotFoundError, errno.ENOENT, "No such file or directory"),
    (unreadable, PermissionError, errno.EACCES, "Permission denied"),
    (folder, OSError, errno.EINVAL, "not a regular file"),
    (through_a_file, NotADirectoryError, errno.ENOTDIR, "Not a directory"),
])
def test_a_file_the_system_refuses_raises_its_oserror(tmp_path, make, system_class, number, reason):
    path = make(tmp_path)
    with pytest.raises(system_class) as raised:
        sorvel.Archive(path, password=SAMPLE_PASSWORD)
    error = raised.value
    assert isinstance(error, sorvel.SystemFailure) and isinstance(error, sorvel.Error)
    assert (error.code, error.kind, error.path, error.reason) == (3, "cannot_read_archive", path, reason)
    assert (error.errno, error.strerror, error.filename) == (number, reason, path)
    assert str(error) == path + ": " + reason
    # The classes for other numbers are not taken: a folder is no FileNotFoundError.
    others = {FileNotFoundError, PermissionError, NotADirectoryError, IsADirectoryError} - {system_class}
    assert not isinstance(error, tuple(others))


@pytest.mark.parametrize("given, raised, kind, text", [
    ({}, sorvel.PasswordRequired, "password_required", "password required"),
    ({"password": "not it"}, sorvel.WrongPassword, "wrong_password", "incorrect password"),
])
def test_password_failures(given, raised, kind, text):
    with pytest.raises(sorvel.WrongPassword) as caught:
        sorvel.Archive(SAMPLE, **given)
    error = caught.value
    assert type(error) is raised
    assert (error.code, error.kind, str(error)) == (9, kind, SAMPLE + ": " + text)
    assert not isinstance(error, OSError)


def test_an_archive_failure_is_no_oserror(tmp_path):
    (tmp_path / "text.sva").write_bytes(b"not an archive at all" * 100)
    with pytest.raises(sorvel.NotAnArchive) as raised:
        sorvel.Archive(tmp_path / "text.sva")
    assert not isinstance(raised.value, OSError)


class Unnumbered(io.RawIOBase):
    """A readable, seekable binary object without a descriptor that hands out little at a time."""

    def __init__(self, data):
        super().__init__()
        self._inner = io.BytesIO(data)

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self._inner.seek(offset, whence)

    def readinto(self, buffer):
        chunk = self._inner.read(min(len(buffer), 1000))
        buffer[:len(chunk)] = chunk
        return len(chunk)


def opened_file(path):
    f = open(path, "rb")
    f.seek(100)  # read from the start whatever the position
    return f


def bytes_io(path):
    f = io.BytesIO(open(path, "rb").read())
    f.seek(0, io.SEEK_END)
    return f


def unnumbered(path):
    return Unnumbered(open(path, "rb").read())


@pytest.mark.parametrize("source", [opened_file, bytes_io, unnumbered])
def test_a_file_object_reads_as_its_path(source):
    with sorvel.Archive(SAMPLE, password=SAMPLE_PASSWORD) as by_path:
        names = by_path.namelist()
        contents = {name: by_path.read(name) for name in names if not by_path.getinfo(name).is_dir()}
    given = source(SAMPLE)
    archive = sorvel.Archive(given, password=SAMPLE_PASSWORD)
    given.close()  # the archive keeps what it reads from
    with archive:
        assert archive.namelist() == names
        assert {name: archive.read(name) for name in contents} == contents


@pytest.mark.parametrize("source, raised", [
    (lambda: io.BytesIO(b"x" * 5000), sorvel.NotAnArchive),
    (lambda: io.BytesIO(), sorvel.NotAnArchive),
    (lambda: 2.5, TypeError),
    (lambda: io.StringIO("text"), TypeError),
])
def test_a_file_object_that_is_no_archive(source, raised):
    with pytest.raises(raised):
        sorvel.Archive(source(), password=SAMPLE_PASSWORD)


def test_in_iteration_and_len():
    with sorvel.Archive(SAMPLE, password=SAMPLE_PASSWORD) as archive:
        names = archive.namelist()
        assert [info.filename for info in archive] == names
        assert len(archive) == len(names) == archive.facts()["item_count"]
        for name in names:
            assert name in archive
        assert "HELLO.TXT" in archive  # as getinfo matches
        assert archive.getinfo("HELLO.TXT").filename == "hello.txt"
        assert archive.getinfo("docs/readme.txt") in archive
        for absent in ("nope.txt", "hello.txt/x", "", 5, None):
            assert absent not in archive
    assert archive  # true closed or empty, as a file is


@pytest.fixture
def zone():
    """Sets the local time zone for the test; the one before is set back after it."""
    before = os.environ.get("TZ")

    def set_zone(name):
        os.environ["TZ"] = name
        time.tzset()

    yield set_zone
    if before is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = before
    time.tzset()


@pytest.mark.parametrize("tz, expected", [
    ("UTC0", (2007, 11, 27, 23, 42, 25)),
    ("IST-5:30", (2007, 11, 28, 5, 12, 25)),
    ("EST5", (2007, 11, 27, 18, 42, 25)),
])
def test_date_time_is_local(zone, tz, expected):
    zone(tz)
    with sorvel.Archive(needs(DAMAGED), password=DAMAGED_PASSWORD) as archive:
        info = archive.getinfo("zz_last.txt")
    assert info.mtime == 1196206945
    assert info.date_time == expected


def run_module(*args, password=None, stdin=None, cwd=None):
    """python3 -m sorvel ARGS, detached from any terminal: a prompt reads standard input."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(sorvel.__file__)))
    env.pop("SORVEL_PASSWORD", None)
    env["TZ"] = "UTC0"
    if password is not None:
        env["SORVEL_PASSWORD"] = password
    return subprocess.run([sys.executable, "-m", "sorvel", *args], env=env, cwd=cwd, input=stdin or b"",
                          capture_output=True, start_new_session=True, timeout=60)


def lines(data):
    return data.decode("utf-8").splitlines()


def password_file(tmp_path):
    (tmp_path / "pw").write_text(SAMPLE_PASSWORD + "\n", encoding="utf-8")
    return ["--password-file", str(tmp_path / "pw")]


@pytest.mark.parametrize("how", ["environment", "file", "prompt"])
def test_module_lists_with_the_password_from_each_source(tmp_path, how):
    options = password_file(tmp_path) if how == "file" else []
    done = run_module(*options, "list", SAMPLE, password=SAMPLE_PASSWORD if how == "environment" else None,
                      stdin=(SAMPLE_PASSWORD + "\n").encode() if how == "prompt" else None)
    assert done.returncode == 0, done.stderr
    listing = lines(done.stdout)
    with sorvel.Archive(SAMPLE, password=SAMPLE_PASSWORD) as archive:
        names = [info.filename + ("/" if info.is_dir() else "") for info in archive]
    assert [line[len("----a            0 2025-01-01 00:00 "):] for line in listing[:-1]] == names
    assert "----a           29 2025-01-01 00:00 hello.txt" in listing
    assert listing[-1] == "5 files, 4 folders, 50232 bytes"


def test_module_asks_no_password_of_an_archive_without_one():
    done = run_module("list", needs(UNENCRYPTED))
    assert (done.returncode, done.stderr) == (0, b"")
    with sorvel.Archive(UNENCRYPTED) as archive:
        assert len(lines(done.stdout)) == len(archive) + 1


@pytest.mark.parametrize("args, password, code, message", [
    (["list", SAMPLE], None, 4, "sorvel: no password given"),
    (["list", SAMPLE], "not it", 9, "sorvel: %s: incorrect password" % SAMPLE),
    (["test", "/no/such.sva"], None, 3, "sorvel: /no/such.sva: No such file or directory"),
    (["extract", "/no/such.sva"], None, 3, "sorvel: /no/such.sva: No such file or directory"),
    (["--password-file", "/no/such/pw", "list", SAMPLE], None, 4, None),
])
def test_module_failures(args, password, code, message):
    done = run_module(*args, password=password)
    assert done.returncode == code
    assert done.stdout == b""
    errors = lines(done.stderr)
    assert errors[-1].startswith("sorvel: ")
    if message is not None:
        assert errors[-1] == message


@pytest.mark.parametrize("args", [[], ["list"], ["extract", SAMPLE, "out", "more"], ["unpack", SAMPLE]])
def test_module_usage_errors(args):
    done = run_module(*args)
    assert done.returncode == 2
    assert b"usage:" in done.stderr


def test_module_help():
    done = run_module("-h")
    assert done.returncode == 0
    assert all(command in done.stdout for command in (b"list", b"test", b"extract", b"--password-file"))


def damaged_problems():
    with sorvel.Archive(needs(DAMAGED), password=DAMAGED_PASSWORD) as archive:
        report = archive.test()
    assert report["problems"]
    return report


def test_module_tests():
    done = run_module("test", SAMPLE, password=SAMPLE_PASSWORD)
    assert (done.returncode, lines(done.stdout), done.stderr) == (0, ["5 files, 4 folders, 50232 bytes: OK"], b"")
    report = damaged_problems()
    done = run_module("test", DAMAGED, password=DAMAGED_PASSWORD)
    assert done.returncode == 11
    assert lines(done.stderr) == report["problems"]
    assert lines(done.stdout)[-1].endswith(": %d problems" % len(report["problems"]))


@pytest.mark.parametrize("given_dir", [True, False])
def test_module_extracts(tmp_path, given_dir):
    out = tmp_path / "out"
    out.mkdir()
    done = run_module("extract", SAMPLE, *([str(out)] if given_dir else []), password=SAMPLE_PASSWORD,
                      cwd=None if given_dir else str(out))
    assert (done.returncode, done.stderr) == (0, b"")
    with sorvel.Archive(SAMPLE, password=SAMPLE_PASSWORD) as archive:
        for info in archive:
            written = out / info.filename
            if info.is_dir():
                assert written.is_dir()
            else:
                assert written.read_bytes() == archive.read(info)


def test_module_extracts_a_damaged_archive(tmp_path):
    done = run_module("extract", DAMAGED, str(tmp_path), password=DAMAGED_PASSWORD)
    assert done.returncode == 11
    with sorvel.Archive(DAMAGED, password=DAMAGED_PASSWORD) as archive:
        with pytest.raises(sorvel.DamagedItem) as raised:
            archive.extractall(tmp_path / "by_api")
    assert lines(done.stderr) == raised.value.problems
    assert (tmp_path / "zz_last.txt").read_bytes() == (tmp_path / "by_api" / "zz_last.txt").read_bytes()


def test_stubs_name_every_public_name():
    with open(os.path.join(os.path.dirname(sorvel.__file__), "__init__.pyi"), encoding="utf-8") as f:
        stubs = f.read()
    assert [name for name in sorvel.__all__ if not any(
        ("%s %s" % (word, name)) in stubs for word in ("class", "def")) and name + ":" not in stubs] == []
