# Files no one would write on purpose: each must give its answer, at a cost linear in its size.
# Their timings and peak memory are bench/bench_pathological.py's business.

import pytest

from helpers import SANITIZED
from pathological import CASES

# Under the sanitizers every byte costs several times as much: the same files, a tenth the size.
SCALE = 0.1 if SANITIZED else 1.0


@pytest.mark.parametrize("name", list(CASES))
def test_pathological_file(name, tmp_path):
    write, check = CASES[name]
    path = tmp_path / f"{name}.csv"
    write(path, SCALE)
    check(path, SCALE)
