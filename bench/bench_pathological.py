"""Time and peak memory of reading each pathological file (tests/python/pathological.py).

Each file is written once by this process; its check then runs in a fresh interpreter, so that
the peak resident size reported is that of the read alone (plus the interpreter and NumPy).

    python bench/bench_pathological.py [--scale 1.0] [case ...]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests" / "python"
sys.path.insert(0, str(TESTS))

from pathological import CASES  # noqa: E402

CHILD = """
import sys
sys.path.insert(0, {tests!r})
from pathological import CASES
from pathlib import Path
CASES[{name!r}][1](Path({path!r}), {scale!r})
"""


def run(name, scale, directory):
    path = Path(directory) / f"{name}.csv"
    CASES[name][0](path, scale)
    size = path.stat().st_size
    code = CHILD.format(tests=str(TESTS), name=name, path=str(path), scale=scale)
    started = time.perf_counter()
    process = subprocess.Popen([sys.executable, "-c", code])
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    path.unlink()
    ok = status == 0
    print(f"{name:32} {size / 1e6:9.1f} MB {elapsed:8.2f} s {usage.ru_maxrss / 1024:9.1f} MB peak"
          f"{'' if ok else '  FAILED'}", flush=True)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("cases", nargs="*", default=list(CASES))
    args = parser.parse_args()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    print(f"{'case':32} {'file':>12} {'time':>10} {'peak RSS':>17}")
    with tempfile.TemporaryDirectory() as directory:
        results = [run(name, args.scale, directory) for name in args.cases]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
