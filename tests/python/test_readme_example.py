"""How scripts/test finds the README's Python example (readme_example.py), which the wheel's
stage runs: in the README as it is, and in the shapes a rewritten README may give it."""
import os

import pytest

from conftest import ROOT
from readme_example import python_example

BLOCK = "```sh\nPYTHONPATH=build/python /usr/bin/python3 - <<'EOF'\nimport sorvel\nprint(1)\nEOF\n```\n"


@pytest.mark.parametrize(
    "readme, expected",
    [
        ("# Sorvel\n\n## Use from Python\n\n" + BLOCK, "import sorvel\nprint(1)\n"),
        # under a Quick use section, after a shell block that is not Python's
        ("## Quick use\n```sh\ncat <<'EOF'\nno\nEOF\n```\n### Python\n" + BLOCK, "import sorvel\nprint(1)\n"),
        # the delimiter unquoted or double-quoted, the interpreter by another name
        ("## Python\n```sh\npython3 - <<END\nx = 1\nEND\n```\n", "x = 1\n"),
        ('## From Python\n```sh\n.venv/bin/python - <<"EOF"\nx = 2\nEOF\n```\n', "x = 2\n"),
        # a here-document before the heading is not the example
        ("```sh\npython3 - <<'EOF'\nearly\nEOF\n```\n## Python\n" + BLOCK, "import sorvel\nprint(1)\n"),
        # none: no heading, no block after it, or a block never closed
        (BLOCK, None),
        ("## Python\n\nNo example.\n", None),
        ("## Python\npython3 - <<'EOF'\nprint(1)\n", None),
    ],
)
def test_finds_the_example(readme, expected):
    assert python_example(readme) == expected


def test_the_readme_has_one_that_reads_the_example_archive():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        example = python_example(readme.read())
    assert example is not None
    assert "sorvel.Archive(" in example and "examples/sample.sva" in example
    compile(example, "README.md", "exec")
