"""Writes a deterministic CSV of mixed columns for benchmarks (about 100 MB by default).

    python bench/gen_csv.py [path] [rows]

Ten columns: integers, floats, booleans, short strings, about 5% empty fields, and some quoted
fields holding commas, doubled quotes and line breaks. The same seed gives the same bytes.
"""

import random
import sys

SEED = 20240611
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
         "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"]
CITIES = ["Lyon", "Graz", "Porto", "Gdańsk", "Tartu", "Ghent", "Košice", "Aarhus", "Brno", "Split"]
HEADER = "id,quantity,price,ratio,active,city,code,score,delta,note"


def maybe_empty(rnd: random.Random, text: str) -> str:
    return "" if rnd.random() < 0.05 else text


def note(rnd: random.Random) -> str:
    words = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 7)))
    kind = rnd.random()
    if kind < 0.03:
        return f'"{words},\n{rnd.choice(WORDS)}"'
    if kind < 0.10:
        return f'"{words}, {rnd.choice(WORDS)}"'
    if kind < 0.12:
        return f'"{words} ""quoted"" {rnd.choice(WORDS)}"'
    return words


def row(rnd: random.Random, i: int) -> str:
    fields = [
        str(i),
        maybe_empty(rnd, str(rnd.randint(-5000, 100_000))),
        maybe_empty(rnd, f"{rnd.uniform(0, 10_000):.2f}"),
        maybe_empty(rnd, f"{rnd.gauss(0, 1):.6f}"),
        maybe_empty(rnd, rnd.choice(["true", "false", "True", "False"])),
        maybe_empty(rnd, rnd.choice(CITIES)),
        maybe_empty(rnd, "".join(rnd.choice("ABCDEFGHJKLMNPQRSTUVWXYZ") for _ in range(6))),
        maybe_empty(rnd, str(rnd.randint(0, 2**40))),
        maybe_empty(rnd, f"{rnd.uniform(-1e6, 1e6):.4e}"),
        maybe_empty(rnd, note(rnd)),
    ]
    return ",".join(fields)


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/velto_bench.csv"
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rnd = random.Random(SEED)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(HEADER + "\n")
        for start in range(0, rows, 10_000):
            out.write("\n".join(row(rnd, i) for i in range(start, min(rows, start + 10_000))))
            out.write("\n")
    print(path)


if __name__ == "__main__":
    main()
