"""Prints the README's Python example: the body of the first Python here-document after a heading
that names Python (`... python3 - <<'EOF'` up to its `EOF`), so that scripts/test runs the example
as the README shows it. Exits 1, saying why, when there is none.

    python3 tests/python/readme_example.py README.md
"""

import re
import sys


def python_example(text):
    lines = text.splitlines()
    heading = next((i for i, line in enumerate(lines) if re.match(r"#+ .*\bPython\b", line)), None)
    if heading is None:
        return None
    for start in range(heading + 1, len(lines)):
        match = re.search(r"\bpython3?\S*\s.*<<-?\s*(['\"]?)(\w+)\1\s*$", lines[start])
        if match is None:
            continue
        end = next((i for i in range(start + 1, len(lines)) if lines[i] == match.group(2)), None)
        if end is None:
            return None
        return "\n".join(lines[start + 1:end]) + "\n"
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as readme:
        example = python_example(readme.read())
    if not example:
        sys.exit(f"{sys.argv[1]}: no Python here-document after a heading that names Python")
    sys.stdout.write(example)


if __name__ == "__main__":
    main()
