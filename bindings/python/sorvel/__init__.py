"""Read sorvel archives from Python, the way zipfile reads zip files.

    import sorvel

    with sorvel.Archive("a.sva", password="secret") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, info.is_dir(), info.mtime, info.read_only)
        with archive.open("docs/readme.txt") as f:      # readable, seekable, io.RawIOBase
            head = f.read(100)
        data = archive.read("hello.txt")
        archive.extractall("out")
        bad = archive.testzip()                         # first damaged item, or None

Archive also takes an open binary file or any readable, seekable binary object (io.BytesIO);
`name in archive`, iter(archive) (its ArchiveInfo) and len(archive) work as on a zip file.

Items are named as the sorvel tool lists them: "/" between names, no leading "/". Failures
raise sorvel.Error or one of its subclasses: its text is "<archive or item>: <reason>", with
`kind`, `path`, `reason`, `errno` and, as `code`, the exit code the sorvel tool ends with. A
failure the system caused is also the OSError Python's open() raises for it: a missing archive
raises FileNotFoundError, one not allowed PermissionError (both sorvel.SystemFailure, a
sorvel.Error); a path that is no regular file (a folder) SystemFailure with errno EINVAL. No
password for an archive that has one raises PasswordRequired, a WrongPassword.

`python3 -m sorvel list|test|extract ARCHIVE [DIR]` lists, tests or extracts from the command
line (see sorvel/__main__.py or `python3 -m sorvel -h`).
Reading releases the GIL: several threads may read from one archive, and close() waits for work
running on another thread (see Archive).
"""

import io
import os
import shutil
import tempfile
import time

from ._sorvel import (  # noqa: F401  (re-exported)
    DamagedArchive,
    DamagedItem,
    Error,
    FileNotFound,
    Interrupted,
    IsAFolder,
    NotAFolder,
    NotAnArchive,
    PasswordRequired,
    PermissionDenied,
    SystemFailure,
    UnsupportedArchive,
    WrongPassword,
    library_version,
)
from . import _sorvel

__all__ = [
    "Archive", "ArchiveInfo", "ArchiveFile", "Error", "SystemFailure", "FileNotFound", "PermissionDenied",
    "IsAFolder", "NotAFolder", "WrongPassword", "PasswordRequired", "NotAnArchive", "UnsupportedArchive",
    "DamagedArchive", "DamagedItem", "Interrupted", "library_version", "salvage",
]

_READ_ONLY = 0x01


class ArchiveInfo:
    """One item of an archive, as infolist() and getinfo() give it.

    filename      the item's path, "/" between names
    file_size     its recorded size (0 for folders)
    output_size   the bytes extraction writes and open() reads (for a damaged file, what the
                  archive holds and a tail of zeros, never past the archive's size)
    mtime, atime, ctime
                  modification, access and creation time, seconds since 1970 (UTC)
    date_time     the modification time as zipfile gives it, (year, month, day, hour, minute,
                  second) in local time, as `sorvel list` shows it; None when the host cannot
                  tell a time that far off
    attributes    the archive's attribute bits; read_only is the first of them
    damaged       a file whose content ends early, or a folder whose directory is damaged
    damage        why a damaged file's content ends early
    left_out      extraction leaves it out (left_out_reason says why); it cannot be opened
    """

    __slots__ = ("filename", "file_size", "output_size", "readable_size", "mtime", "atime", "ctime",
                 "attributes", "damaged", "damage", "left_out", "left_out_reason", "_folder", "_known")

    def __init__(self, item):
        self.filename = item.path
        self.file_size = item.size
        self.output_size = item.output_size
        self.readable_size = item.readable_size
        self.mtime = item.modified
        self.atime = item.accessed
        self.ctime = item.created
        self.attributes = item.attributes
        self.damaged = item.damaged
        self.damage = item.damage
        self.left_out = item.left_out
        self.left_out_reason = item.left_out_reason
        self._folder = item.is_folder
        self._known = item.known

    def is_dir(self):
        """True for a folder."""
        return self._folder

    @property
    def date_time(self):
        """The modification time, local, as (year, month, day, hour, minute, second)."""
        try:
            return tuple(time.localtime(self.mtime)[:6])
        except (OverflowError, OSError, ValueError):
            return None

    @property
    def read_only(self):
        """True when the item carries the read-only attribute (extraction clears the write bits)."""
        return bool(self.attributes & _READ_ONLY)

    def __repr__(self):
        kind = "folder" if self._folder else "file" if self._known else "unknown"
        return "<ArchiveInfo %r %s size=%d%s>" % (
            self.filename, kind, self.file_size,
            " left out: " + self.left_out_reason if self.left_out else " damaged" if self.damaged else "")


class ArchiveFile(io.RawIOBase):
    """A file item's content, read on demand: only the blocks a read touches are read and
    decrypted, without the GIL. Readable and seekable; reading past the part a damaged file's
    archive holds raises DamagedItem. Calls from several threads take turns. It stays readable
    after its Archive is closed, as a member opened from a zip file does."""

    def __init__(self, stream, name):
        super().__init__()
        self._stream = stream
        self.name = name

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        self._checkClosed()
        return self._stream.readinto(buffer)

    def readall(self):
        self._checkClosed()
        left = max(self._stream.size - self._stream.tell(), 0)
        buffer = bytearray(left)
        view = memoryview(buffer)
        done = 0
        while done < left:
            got = self._stream.readinto(view[done:])
            if got == 0:
                break
            done += got
        del view
        del buffer[done:]
        return bytes(buffer)

    def seek(self, offset, whence=io.SEEK_SET):
        self._checkClosed()
        if whence not in (io.SEEK_SET, io.SEEK_CUR, io.SEEK_END):
            raise ValueError("invalid whence (%r)" % (whence,))
        return self._stream.seek(offset, whence)

    def tell(self):
        self._checkClosed()
        return self._stream.tell()

    @property
    def size(self):
        """The content's length: what extraction writes."""
        return self._stream.size

    def close(self):
        """Lets go of the content; a read running on another thread ends first."""
        if not self.closed:
            self._stream.close()
        super().close()


def _descriptor_of(file):
    """The descriptor of an open file object, or None for an object that has none (io.BytesIO)."""
    try:
        descriptor = file.fileno()
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both of the last two
        return None
    return descriptor if isinstance(descriptor, int) and descriptor >= 0 else None


def _anonymous_copy(file):
    """A file no name leads to holding the bytes of a readable, seekable binary object from its
    start: the library reads an archive through a descriptor."""
    if not (callable(getattr(file, "read", None)) and callable(getattr(file, "seek", None))):
        raise TypeError("an archive is a path, a descriptor or a readable, seekable binary file, not %s"
                        % type(file).__name__)
    if hasattr(os, "memfd_create"):
        copy = open(os.memfd_create("sorvel-archive", os.MFD_CLOEXEC), "w+b")
    else:
        copy = tempfile.TemporaryFile()
    try:
        file.seek(0)
        shutil.copyfileobj(file, copy)
        copy.flush()
    except BaseException:
        copy.close()
        raise
    return copy


class Archive:
    """An opened sorvel archive.

    Archive(file, password=None, password_file=None, damaged=False)

    file           a path (str, bytes or os.PathLike), an open file descriptor (int, which
                   the caller keeps and closes), an open binary file (read through its
                   descriptor) or another readable, seekable binary object such as io.BytesIO
                   (its bytes from the start copied once into an anonymous file). Either is
                   read from its start, whatever its position; the caller keeps and closes it.
    password       str (normalised to NFKC, as the programs normalise a typed password), bytes
                   (used as they are), or a callable that answers one of them and is called
                   only when the archive asks for a password
    password_file  a file whose first line is the password, as `sorvel --password-file`
    damaged        True: open whatever the archive's tables hold, as `sorvel info` does (only
                   the header and the key block must be sound), for info(); the items are
                   what the readable directories hold

    The password is not kept once the keys are made. Raises PasswordRequired (no password for
    an archive that has one) or WrongPassword, NotAnArchive, UnsupportedArchive, DamagedArchive
    or SystemFailure (a file that cannot be read: FileNotFoundError, PermissionError or another
    OSError). Usable as a context manager; close() lets go of the archive (open streams keep
    reading). `name in archive` tells whether an item has that name (matched as getinfo()
    matches it), iter(archive) gives the ArchiveInfo of every item in listing order, and
    len(archive) their count.

    Threads: any number may read, list and open at once; extractall() and test() of one archive
    run one at a time (a call waits for the other thread's to end). close() from another thread
    waits for the extractall() or test() running there to end; called from within a progress
    callback of this thread's own extractall() or test(), it takes effect when that call
    returns. A call that reads a closed archive raises ValueError; close() again does nothing.
    """

    def __init__(self, file, password=None, password_file=None, damaged=False):
        if password_file is not None:
            password_file = os.fsdecode(os.fspath(password_file))
        if isinstance(file, (str, bytes, int, os.PathLike)):
            self._archive = _sorvel.Archive(file, password, password_file, damaged)
        elif _descriptor_of(file) is not None:
            self._archive = _sorvel.Archive(_descriptor_of(file), password, password_file, damaged)
        else:
            with _anonymous_copy(file) as copy:  # the archive keeps a descriptor of its own
                self._archive = _sorvel.Archive(copy.fileno(), password, password_file, damaged)
        self._infos = None
        self._by_name = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Lets go of the archive; streams already open keep reading. Waits for an extractall()
        or test() running on another thread; a second close() does nothing."""
        self._archive.close()

    def __contains__(self, name):
        if isinstance(name, ArchiveInfo):
            name = name.filename
        if not isinstance(name, str):
            return False
        try:
            self._archive.info(name)
        except KeyError:
            return False
        return True

    def __iter__(self):
        return iter(self.infolist())

    def __len__(self):
        return len(self.infolist())

    def __bool__(self):
        return True  # an archive, like a file, is true however many items it holds

    def infolist(self):
        """Every item in listing order (a folder before what it holds), as ArchiveInfo."""
        if self._infos is None:
            self._infos = [ArchiveInfo(item) for item in self._archive.items()]
        return list(self._infos)

    def namelist(self):
        """The names of every item, in listing order."""
        return [info.filename for info in self.infolist()]

    def getinfo(self, name):
        """The ArchiveInfo of the item `name` (A-Z match either case); KeyError when none."""
        return ArchiveInfo(self._archive.info(name))

    def facts(self):
        """The archive as a whole: ciphers, block size and counts, item counts and sizes."""
        return self._archive.facts()

    def open(self, name, mode="r"):
        """The content of the file item `name` as a readable, seekable ArchiveFile."""
        if mode != "r":
            raise ValueError("archives are opened for reading only")
        if isinstance(name, ArchiveInfo):
            name = name.filename
        return ArchiveFile(self._archive.open(name), name)

    def read(self, name):
        """The whole content of the file item `name` as bytes."""
        with self.open(name) as f:
            return f.readall()

    def extractall(self, path=None, members=None, existing="replace-writable", progress=None, *,
                   patterns=None, exclude=None, wildcards_match_slash=False):
        """Extracts every item, or `members` (names or ArchiveInfo, each with what lies below it)
        into `path` (default: the current folder), as `sorvel extract` does. A member's name is
        taken as it is: '*', '?' and '[' in it are no wildcards.

        patterns   shell-style patterns ('*', '?', "[...]") choosing, beside `members`, the items
                   whose whole path they match, each with what lies below it, as the operands
                   of `sorvel extract` do
        exclude    patterns of items left out with what lies below them, as `--exclude`: one
                   matches the end of a path, or the whole path when it begins with "/"
        wildcards_match_slash
                   wildcards in patterns and excludes match "/" too
        Each item is extracted once, in listing order. A member or pattern that names nothing
        raises Error with code 2 and kind "not_found", naming the first (the reason names the
        others), before anything is written.

        existing   "replace-writable" (the default: a read-only file is kept and reported),
                   "replace" (as --overwrite) or "keep" (as --keep)
        progress   progress(items_done, items_total, bytes_done, bytes_total, current_item),
                   called as the work goes on; answering False stops it (Interrupted), raising
                   stops it with that exception, and no partly written file is left behind
                   (Ctrl-C does the same).

        Returns the lines on items not written or damaged, "<item>: <reason>"; when there are
        any, DamagedItem is raised instead, with them as its `problems`. An existing read-only
        file is left as it is under "replace-writable" and reported among them.
        """
        if members is not None:
            members = [m.filename if isinstance(m, ArchiveInfo) else m for m in members]
        folder = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
        return self._archive.extract(folder, members, existing, progress, list(patterns or []), list(exclude or []),
                                     wildcards_match_slash)

    def extract(self, member, path=None, **options):
        """Extracts one item (and what lies below it) at its full path below `path`."""
        self.extractall(path, [member], **options)

    def testzip(self, progress=None):
        """Reads every file as extraction would, writing nothing; the name of the first item that
        is damaged or left out, or None."""
        return self._archive.test(progress)["first_damaged"]

    def info(self, progress=None):
        """Surveys the archive as `sorvel info --json` does, reading every block once: a dict with
        the same keys (the header's facts, "blocks" with their use, "problems": a list of dicts
        with kind, blocks, items and message, empty for a sound archive). progress is called as
        for test(), with bytes of blocks read."""
        return self._archive.survey(progress)

    def test(self, progress=None):
        """testzip's full report: files, folders, bytes, problems ("<item>: <reason>"), first_damaged."""
        return self._archive.test(progress)


def salvage(file, path, password=None, progress=None, *, password_file=None, exclude=None, deleted=False):
    """Writes everything a damaged archive still holds below the folder `path` (made when
    missing), as `sorvel salvage` does; only the archive's header and key block must be sound.

    What the archive's tree reaches is written as extractall() writes it; a file whose chain is
    broken takes the blocks that follow its first one ("guessed"); a folder found whose place in
    the tree is lost lands in lost+found/<block>/, a chain no directory names in
    lost+found/chain-<block>. file, password and password_file as for Archive; progress is
    called as for Archive.test(), with bytes of blocks read; exclude leaves out items as
    extractall()'s does; deleted=True also writes the entries found in free blocks (items deleted
    while the archive was in use) into lost+found/deleted/<block>/, with status "deleted".

    Returns a list of dicts, one per item: path ("/" between names, below `path`), folder,
    status ("intact", "guessed", "partial", "lost" or "deleted"), size, missing (a list of (first, end)
    byte ranges not written) and reason. Raises what Archive() raises, SystemFailure when the
    folder cannot be made, Interrupted when progress stopped the work."""
    with Archive(file, password=password, password_file=password_file, damaged=True) as archive:
        return archive._archive.salvage(os.fsdecode(os.fspath(path)), progress, list(exclude or ()), deleted)
