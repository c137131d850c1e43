"""Builds the sorvel Python package, whose metadata is in pyproject.toml.

The extension module _sorvel is built by the project's own CMake build, in build/ as every
build here (`scripts/build sorvel_python_wheel`, so that a build folder the tests or scripts/run
made is reused): the module of the wheel, with the engine and Crypto++ linked in statically, so
that it needs neither libsorvel nor Crypto++ on the machine it is installed on. The version is the
project's (CMakeLists.txt); the licence files are LICENSE and the notices of the parts linked in,
written here with scripts/third-party-notices.
"""

import re
import shutil
import subprocess
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD = ROOT / "build"
SETUPTOOLS_BUILD = BUILD / "setuptools"  # what setuptools makes, kept apart from CMake's
NOTICES = SETUPTOOLS_BUILD / "THIRD-PARTY-NOTICES"  # named in pyproject.toml's license-files


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(\w+ VERSION ([0-9.]+)", text, re.MULTILINE)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


def write_notices():
    SETUPTOOLS_BUILD.mkdir(parents=True, exist_ok=True)
    text = subprocess.run(
        [
            str(ROOT / "scripts" / "third-party-notices"),
            "The sorvel Python package is under the MIT licence (LICENSE). Its module _sorvel\n"
            "contains the following parts, linked in or compiled in, each under its own licence.",
            "Crypto++",
            "The cryptographic library: the ciphers and hashes of the archive format. "
            "From Debian's copyright file.",
            "/usr/share/doc/libcrypto++-dev/copyright:/usr/share/doc/libcrypto++8/copyright",
            "pybind11",
            "The C++ headers the module's bindings are written with. From Debian's copyright file.",
            "/usr/share/doc/pybind11-dev/copyright:/usr/share/doc/python3-pybind11/copyright",
        ],
        check=True,
        stdout=subprocess.PIPE,
        text=True,
    ).stdout
    NOTICES.write_text(text, encoding="utf-8")


class CMakeBuild(build_ext):
    """Builds the module through scripts/build and takes it from build/python-wheel."""

    def build_extension(self, ext):
        subprocess.run([str(ROOT / "scripts" / "build"), "sorvel_python_wheel"], check=True)
        name = ext.name.rpartition(".")[2] + sysconfig.get_config_var("EXT_SUFFIX")
        built = BUILD / "python-wheel" / name
        if not built.exists():
            there = sorted(p.name for p in built.parent.glob("_sorvel*")) or ["nothing"]
            raise RuntimeError(
                f"{built} was not built: the module is built for the Python the build folder was "
                f"configured with (CMake's Python3_EXECUTABLE, /usr/bin/python3 by default), and "
                f"build/python-wheel holds {', '.join(there)}; run this with that Python's version"
            )
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


write_notices()
setup(
    version=project_version(),
    ext_modules=[Extension("sorvel._sorvel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(SETUPTOOLS_BUILD.relative_to(ROOT))},
        "egg_info": {"egg_base": str(SETUPTOOLS_BUILD.relative_to(ROOT))},
    },
)
