"""Every Python block of the README, run in a fresh directory that holds the
example text as corpus.txt, prints exactly the text block shown under it."""

import contextlib
import io
import os
import re
import shutil

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(ROOT, "README.md")
SAMPLE_TEXT = os.path.join(ROOT, "examples", "sample_text.txt")

# A fenced block: its info string and its lines, up to the closing fence.
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)

def readme_examples():
    """A param (line, code, shown output) for each python block; the output is
    None when the next fenced block is not a text block."""
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    blocks = [(readme.count("\n", 0, match.start()) + 1, match.group(1), match.group(2))
              for match in FENCE.finditer(readme)]
    examples = []
    for index, (line, language, body) in enumerate(blocks):
        if language != "python":
            continue
        following = blocks[index + 1] if index + 1 < len(blocks) else None
        shown = following[2] if following and following[1] == "text" else None
        examples.append(pytest.param(line, body, shown, id="README.md:%d" % line))
    return examples


@pytest.mark.parametrize("line, code, shown", readme_examples())
def test_readme_block_prints_what_it_shows(tmp_path, monkeypatch, line, code, shown):
    assert shown is not None, "a python block must be followed by a text block of its output"
    shutil.copy(SAMPLE_TEXT, str(tmp_path / "corpus.txt"))
    monkeypatch.chdir(tmp_path)
    printed = io.StringIO()
    # Padded so that a traceback names the README's own line numbers.
    program = compile("\n" * line + code, README, "exec")
    with contextlib.redirect_stdout(printed):
        exec(program, {"__name__": "__main__"})
    assert printed.getvalue() == shown
