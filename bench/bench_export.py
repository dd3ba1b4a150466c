"""Times the list and array exports and Frame.from_dict on 1,000,000-cell columns against the
nearest NumPy / Python equivalents, measured side by side in one run.

    .venv/bin/python bench/bench_export.py
"""

import random
import statistics
import time

import numpy as np

import _velto_cpp as v

N = 1_000_000
REPEATS = 7


def best_of(fn):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rng = random.Random(42)
    ints = [rng.randrange(-10**9, 10**9) for _ in range(N)]
    floats = [rng.random() * 1e6 for _ in range(N)]
    bools = [rng.random() < 0.5 for _ in range(N)]
    texts = [f"item-{rng.randrange(10**6)}" for _ in range(N)]

    frame = v.Frame.from_dict({"i": ints, "f": floats, "b": bools, "s": texts})
    col_i, col_f, col_b, col_s = (frame.column_by_index(k) for k in range(4))
    arr_i, arr_f, arr_b = np.array(ints), np.array(floats), np.array(bools)
    arr_s = np.array(texts)  # fixed-width text: tolist() builds a new str per cell, as we must

    cases = [
        ("to_python_list int64", lambda: col_i.to_python_list(), lambda: arr_i.tolist()),
        ("to_python_list float64", lambda: col_f.to_python_list(), lambda: arr_f.tolist()),
        ("to_python_list bool", lambda: col_b.to_python_list(), lambda: arr_b.tolist()),
        ("to_python_list string", lambda: col_s.to_python_list(), lambda: arr_s.tolist()),
        ("to_numpy_bool", lambda: col_b.to_numpy_bool(), lambda: arr_b.copy()),
        ("get_null_mask", lambda: col_f.get_null_mask(), lambda: np.isnan(arr_f)),
        ("to_numpy_float (view)", lambda: col_f.to_numpy_float(), lambda: arr_f.view()),
        ("to_numpy_int (view)", lambda: col_i.to_numpy_int(), lambda: arr_i.view()),
        ("from_dict int64", lambda: v.Frame.from_dict({"i": ints}), lambda: np.array(ints)),
        ("from_dict float64", lambda: v.Frame.from_dict({"f": floats}), lambda: np.array(floats)),
        ("from_dict bool", lambda: v.Frame.from_dict({"b": bools}), lambda: np.array(bools)),
        ("from_dict string", lambda: v.Frame.from_dict({"s": texts}),
         lambda: np.array(texts, dtype=object)),
    ]
    print(f"{'case':28} {'velto ms':>10} {'peer ms':>10} {'peer/velto':>11}")
    for name, ours, peer in cases:
        t_ours, t_peer = best_of(ours), best_of(peer)
        print(f"{name:28} {t_ours * 1e3:10.2f} {t_peer * 1e3:10.2f} {t_peer / t_ours:10.2f}x")
    print("peers: ndarray.tolist(), ndarray.copy(), numpy.isnan, ndarray.view(), numpy.array(list);"
          " the string from_dict peer builds an object array, which only takes references")


if __name__ == "__main__":
    main()
