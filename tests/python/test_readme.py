"""The README's Python blocks, pasted in order into one fresh interactive interpreter started in
the project folder, as a newcomer following it does: a block that raises, or that the prompt
cannot take as pasted (a statement right after an indented block, with no blank line between),
fails the test, which names the block."""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import SANITIZED

PROJECT = Path(__file__).resolve().parents[2]
README = PROJECT / "README.md"
# Libraries the README hands frames to, which a user may lack; the module itself needs none.
OPTIONAL_PEERS = {"pyarrow", "polars", "pandas", "duckdb", "dask", "distributed"}
MARKER = "@@ README block {} @@"
# What the prompt prints for an exception or a statement it cannot take, after any prompts.
FAILURE = re.compile(r"^(?:(?:>>>|\.\.\.) )*(?:Traceback \(most recent call last\):|\w+Error: )")


def python_blocks():
    text = README.read_text(encoding="utf-8")
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.MULTILINE | re.DOTALL)


def imported_modules(block):
    names = set()
    for line in block.splitlines():
        match = re.match(r"\s*(?:import|from)\s+(.+?)(?:\s+import\b.*)?$", line)
        if match:
            names |= {part.split()[0].split(".")[0] for part in match.group(1).split(",")}
    return names


# A newcomer's paste runs the plain module; the sanitizer run checks the module, not its guide.
@pytest.mark.skipif(SANITIZED, reason="the README is pasted into the plain module's interpreter")
def test_readme_python_blocks_paste_into_a_fresh_interpreter(tmp_path):
    blocks = python_blocks()
    assert blocks, "README.md holds no ```python block"
    used = set().union(*map(imported_modules, blocks)) & OPTIONAL_PEERS
    missing = sorted(name for name in used if importlib.util.find_spec(name) is None)
    if missing:
        pytest.skip(f"the README uses peers not installed here: {', '.join(missing)}")
    # Each block is followed by a blank line, as a paste and then Enter gives, and preceded by a
    # marker that tells its output from the previous block's.
    pasted = "".join(f"print({MARKER.format(n)!r})\n{block}\n" for n, block in enumerate(blocks, 1))
    # Unbuffered, with stderr (the prompts and the errors) into stdout: one stream, in order.
    result = subprocess.run(
        [sys.executable, "-u", "-i", "-q"],
        input=pasted,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        cwd=PROJECT,
        env={**os.environ, "TMPDIR": str(tmp_path)},  # where a block writes its files
        timeout=300,
    )
    output = result.stdout
    assert MARKER.format(len(blocks)) in output, output[-4000:]
    sections = re.split(r"^(?:(?:>>>|\.\.\.) )*@@ README block (\d+) @@$", output, flags=re.MULTILINE)
    failures = []
    for number, section in zip(sections[1::2], sections[2::2]):
        if any(FAILURE.match(line) for line in section.splitlines()):
            failures.append(f"--- block {number} ---\n{blocks[int(number) - 1]}\n{section}")
    assert not failures, "\n".join(failures)
