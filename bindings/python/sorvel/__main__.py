"""python3 -m sorvel: list, test or extract an archive from the command line.

    python3 -m sorvel [--password-file FILE] list ARCHIVE
    python3 -m sorvel [--password-file FILE] test ARCHIVE
    python3 -m sorvel [--password-file FILE] extract ARCHIVE [DIR]

list     one line per item, as `sorvel list` prints it: type and attribute letters (d or -, then
         r h s a or -), size, modification time (local, to the minute), path ("/" after a
         folder's), then the counts
test     reads every file as extraction would, writing nothing; prints each problem on standard
         error and the counts with "OK" or the number of problems on standard output
extract  extracts every item into DIR (default: the current folder), keeping existing read-only
         files; prints each item not written on standard error

The password: the first line of --password-file FILE, else the environment variable
SORVEL_PASSWORD, else a prompt (on the terminal, else standard input) made only when the archive
has a password. A failure prints "sorvel: <text>" on standard error and ends with the sorvel
tool's exit code for it; items damaged or not written end with 11.
"""
import argparse
import getpass
import os
import sys

from . import Archive, Error

_PROBLEMS = 11
_NO_PASSWORD = 4  # as the sorvel tool: no password to be had


class _NoPassword(Exception):
    """The prompt gave no password."""


def _shown(text):
    """A name with its control characters escaped, safe to print on a terminal."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def _password(options):
    """What Archive takes as the password: a file, the environment's text, or a prompt."""
    if options.password_file is not None:
        return {"password_file": options.password_file}
    if os.environ.get("SORVEL_PASSWORD"):
        return {"password": os.environ["SORVEL_PASSWORD"]}

    def prompt():
        try:
            typed = getpass.getpass("Password for %s: " % options.archive)
        except EOFError:
            print(file=sys.stderr)  # ends the prompt's line
            typed = ""
        if not typed:
            raise _NoPassword()
        return typed

    return {"password": prompt}


def _counts(files, folders, size):
    return "%d files, %d folders, %d bytes" % (files, folders, size)


def _list(archive, options):
    files = folders = size = left_out = 0
    for info in archive:
        when = "????-??-?? ??:??"
        if info.date_time is not None:
            when = "%04d-%02d-%02d %02d:%02d" % info.date_time[:5]
        letters = "".join(letter if info.attributes & bit else "-"
                          for bit, letter in ((0x01, "r"), (0x02, "h"), (0x04, "s"), (0x20, "a")))
        note = "  (left out: %s)" % _shown(info.left_out_reason) if info.left_out else ""
        print("%s%s %12d %s %s%s%s" % ("d" if info.is_dir() else "-", letters, 0 if info.is_dir() else info.file_size,
                                       when, _shown(info.filename), "/" if info.is_dir() else "", note))
        if info.left_out:
            left_out += 1
        elif info.is_dir():
            folders += 1
        else:
            files += 1
            size += info.file_size
    print(_counts(files, folders, size) + (", %d left out" % left_out if left_out else ""))
    return 0


def _test(archive, options):
    report = archive.test()
    for problem in report["problems"]:
        print(_shown(problem), file=sys.stderr)
    problems = len(report["problems"])
    print("%s: %s" % (_counts(report["files"], report["folders"], report["bytes"]),
                      "%d problems" % problems if problems else "OK"))
    return _PROBLEMS if problems else 0


def _extract(archive, options):
    try:
        archive.extractall(options.folder)
    except Error as error:
        for problem in getattr(error, "problems", []):
            print(_shown(problem), file=sys.stderr)
        if not getattr(error, "problems", None):
            raise
        return error.code
    return 0


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m sorvel", description="List, test or extract a sorvel archive.",
                                     epilog="The password: --password-file, else SORVEL_PASSWORD, else a prompt "
                                     "when the archive has one. Exit codes as the sorvel tool's; 11: items damaged "
                                     "or not written.")
    parser.add_argument("--password-file", metavar="FILE", help="the file whose first line is the password")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    listing = commands.add_parser("list", help="list the items")
    listing.add_argument("archive", metavar="ARCHIVE")
    listing.set_defaults(run=_list)
    testing = commands.add_parser("test", help="read every file, writing nothing")
    testing.add_argument("archive", metavar="ARCHIVE")
    testing.set_defaults(run=_test)
    extracting = commands.add_parser("extract", help="extract every item into DIR (default: .)")
    extracting.add_argument("archive", metavar="ARCHIVE")
    extracting.add_argument("folder", metavar="DIR", nargs="?", default=".")
    extracting.set_defaults(run=_extract)
    return parser


def main(args=None):
    options = _parser().parse_args(args)
    try:
        with Archive(options.archive, **_password(options)) as archive:
            return options.run(archive, options)
    except Error as error:
        print("sorvel: %s" % _shown(str(error)), file=sys.stderr)
        return error.code
    except _NoPassword:
        print("sorvel: no password given", file=sys.stderr)
        return _NO_PASSWORD
    except KeyboardInterrupt:
        print("sorvel: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
