"""The benchmark inputs: deterministic CSV files written once into a cache directory.

Every file comes from a fixed seed, so the same sizes give the same bytes on every machine. A file
is written under a temporary name of the writing process's own and renamed when complete, so two
runs making the same input at once each write their own part and the later rename replaces the
file with the same bytes; a file that exists is never rewritten.
"""

import gzip
import os
import shutil
import random
from dataclasses import dataclass
from pathlib import Path

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
         "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"]
CITIES = ["Lyon", "Graz", "Porto", "Gdańsk", "Tartu", "Ghent", "Košice", "Aarhus", "Brno", "Split"]
LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"
# Padded and in mixed case, so that stripping and case changes have work to do.
OPS_WORDS = ["alpha", "Beta", "GAMMA", "delta-x", "o'neil", "mary jane", "x_y.z"]
# Text outside ASCII for the case changes, in mixed case: accented Latin words among a few plain
# ones, and Greek and Cyrillic words. None has ß or a final sigma, which the peers map otherwise.
LATIN_WORDS = ["Élève", "ÉCOLE", "château", "façade", "MÜNCHEN", "über", "Ñandú", "señora",
               "Łódź", "ŻÓŁW", "Česká", "příliš", "coração", "AÇÚCAR", "Øresund", "smörgås",
               "naïve", "Ærø", "plain", "Word"]
GREEK_CYRILLIC_WORDS = ["Αθήνα", "ΘΕΣΣΑΛΟΝΊΚΗ", "Ελλάδα", "φιλοσοφία", "ΨΥΧΉ", "Ηράκλειο",
                        "Москва", "САНКТ-ПЕТЕРБУРГ", "Київ", "ЖУРНАЛ", "щука", "Беларусь",
                        "ЁЛКА", "България", "Ђорђе", "Љубљана"]

MIXED_HEADER = "id,quantity,price,ratio,active,city,code,score,delta,note"
OPS_HEADER = "n,x,b,s,k"
CASE_HEADER = "latin,greek"
SIMPLE_HEADER = "id,name,amount,flag,code"
# Two of the six quoted, one holding a comma and one doubled quotes, so that the reader's
# unquoting runs on a third of the names.
SIMPLE_NAMES = ["alpha", "beta", '"gamma, g"', '"delta ""d"""', "eps", "zeta"]
CHUNK = 10_000


@dataclass(frozen=True)
class Sizes:
    mixed_rows: int     # rows of the mixed file (about 100 bytes each)
    typed_bytes: int    # size of the all-float, all-int, string-heavy and wide files
    big_bytes: int      # size of the file that scan_schema must not read through
    small_rows: int     # rows of the small file scan_schema is compared with
    frame_rows: int     # rows of the frame the cleaning operations run on
    list_rows: int      # cells of the columns the exports and from_dict work on
    big_frame_rows: int  # rows (and cells) for the operations that take only milliseconds
    case_rows: int      # rows of the text outside ASCII that the case changes run on
    simple_rows: int    # rows of the simple file read plain, gzip- and zstd-compressed


FULL = Sizes(mixed_rows=1_000_000, typed_bytes=100_000_000, big_bytes=1_000_000_000,
             small_rows=10_000, frame_rows=1_000_000, list_rows=1_000_000,
             big_frame_rows=10_000_000, case_rows=1_000_000, simple_rows=4_900_000)
QUICK = Sizes(mixed_rows=40_000, typed_bytes=4_000_000, big_bytes=40_000_000,
              small_rows=10_000, frame_rows=100_000, list_rows=100_000,
              big_frame_rows=1_000_000, case_rows=100_000, simple_rows=200_000)


def _maybe_empty(rnd, text):
    return "" if rnd.random() < 0.05 else text


def _note(rnd):
    words = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 7)))
    kind = rnd.random()
    if kind < 0.03:
        return f'"{words},\n{rnd.choice(WORDS)}"'
    if kind < 0.10:
        return f'"{words}, {rnd.choice(WORDS)}"'
    if kind < 0.12:
        return f'"{words} ""quoted"" {rnd.choice(WORDS)}"'
    return words


def _mixed_row(rnd, i):
    fields = [
        str(i),
        _maybe_empty(rnd, str(rnd.randint(-5000, 100_000))),
        _maybe_empty(rnd, f"{rnd.uniform(0, 10_000):.2f}"),
        _maybe_empty(rnd, f"{rnd.gauss(0, 1):.6f}"),
        _maybe_empty(rnd, rnd.choice(["true", "false", "True", "False"])),
        _maybe_empty(rnd, rnd.choice(CITIES)),
        _maybe_empty(rnd, "".join(rnd.choice(LETTERS) for _ in range(6))),
        _maybe_empty(rnd, str(rnd.randint(0, 2**40))),
        _maybe_empty(rnd, f"{rnd.uniform(-1e6, 1e6):.4e}"),
        _maybe_empty(rnd, _note(rnd)),
    ]
    return ",".join(fields)


def _float_row(rnd, _):
    return ",".join(f"{rnd.gauss(0, 10 ** (col % 5)):.6f}" for col in range(10))


def _int_row(rnd, i):
    return ",".join([str(i)] + [str(rnd.randint(-10 ** (col + 1), 10 ** (col + 1)))
                                for col in range(9)])


def _text_row(rnd, _):
    sentence = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(2, 8)))
    if rnd.random() < 0.05:
        sentence = f'"{sentence}, {rnd.choice(WORDS)}"'
    return ",".join([
        f"{rnd.choice(WORDS).title()} {rnd.choice(WORDS).title()}",
        rnd.choice(CITIES),
        "".join(rnd.choice(LETTERS) for _ in range(8)),
        f"{rnd.choice(WORDS)}.{rnd.choice(WORDS)}@{rnd.choice(WORDS)}.example",
        _maybe_empty(rnd, sentence),
        rnd.choice(WORDS) + "-" + rnd.choice(WORDS),
    ])


def _wide_row(rnd, _):
    # Columns cycle through integer, two-decimal float, bool and short word.
    cells = []
    for col in range(1000):
        kind = col % 4
        if kind == 0:
            cells.append(str(rnd.randrange(100_000)))
        elif kind == 1:
            cells.append(f"{rnd.uniform(-100, 100):.2f}")
        elif kind == 2:
            cells.append("true" if rnd.random() < 0.5 else "false")
        else:
            cells.append(rnd.choice(WORDS))
    return ",".join(cells)


def _ops_row(rnd, _):
    def maybe(text):
        return "" if rnd.random() < 0.05 else text

    return ",".join([
        maybe(str(rnd.randrange(1000))),
        maybe(f"{rnd.uniform(-100, 100):.2f}"),
        maybe("true" if rnd.random() < 0.5 else "false"),
        maybe(" " * rnd.randrange(3) + rnd.choice(OPS_WORDS) + "\t" * rnd.randrange(2)),
        maybe(rnd.choice(OPS_WORDS)),
    ])


def _case_row(rnd, _):
    def words(choices):
        return "" if rnd.random() < 0.05 else " ".join(rnd.choice(choices)
                                                       for _ in range(rnd.randint(1, 5)))

    return ",".join([words(LATIN_WORDS), words(GREEK_CYRILLIC_WORDS)])


def _simple_row(rnd, i):
    amount = "" if i % 20 == 19 else f"{rnd.uniform(0, 10_000):.2f}"
    return ",".join([str(i), rnd.choice(SIMPLE_NAMES), amount,
                     "true" if rnd.random() < 0.5 else "false",
                     str(rnd.randrange(10 ** 8, 10 ** 9))])


def _part(path):
    """The name a file is written under until complete: of this process alone."""
    return path.with_name(f"{path.name}.{os.getpid()}.part")


def _write(path, header, row, seed, *, rows=None, until_bytes=None, chunk=CHUNK):
    """Writes the header and then rows 0, 1, ... until `rows` rows or `until_bytes` bytes,
    `chunk` rows at a time (so a size limit is overshot by less than one chunk)."""
    rnd = random.Random(seed)
    tmp = _part(path)
    written, start = 0, 0
    with open(tmp, "w", encoding="utf-8", newline="") as out:
        written += out.write(header + "\n")
        while (rows is None or start < rows) and (until_bytes is None or written < until_bytes):
            stop = start + chunk if rows is None else min(rows, start + chunk)
            written += out.write("\n".join(row(rnd, i) for i in range(start, stop)) + "\n")
            start = stop
    tmp.rename(path)


def _repeat_body(source, path, until_bytes):
    """Writes the source's header once, then its data lines again and again up to the size."""
    with open(source, "rb") as src:
        header = src.readline()
        body = src.read()
    tmp = _part(path)
    with open(tmp, "wb") as out:
        written = out.write(header)
        while written < until_bytes:
            written += out.write(body)
    tmp.rename(path)


MIXED_SEED = 20240611


def files(sizes, directory):
    """Makes every input that is missing and returns their paths by role."""
    directory.mkdir(parents=True, exist_ok=True)
    wide_header = ",".join(f"c{col}" for col in range(1000))
    text_header = "name,city,code,email,comment,tag"
    float_header = ",".join(f"f{col}" for col in range(10))
    int_header = "id," + ",".join(f"i{col}" for col in range(9))
    plans = {
        "mixed": (MIXED_HEADER, _mixed_row, MIXED_SEED, {"rows": sizes.mixed_rows}),
        "float": (float_header, _float_row, 11, {"until_bytes": sizes.typed_bytes}),
        "int": (int_header, _int_row, 12, {"until_bytes": sizes.typed_bytes}),
        "text": (text_header, _text_row, 13, {"until_bytes": sizes.typed_bytes}),
        "wide": (wide_header, _wide_row, 14, {"until_bytes": sizes.typed_bytes, "chunk": 20}),
        "small": (MIXED_HEADER, _mixed_row, MIXED_SEED, {"rows": sizes.small_rows}),
        "frame": (OPS_HEADER, _ops_row, 15, {"rows": sizes.frame_rows}),
        "big_frame": (OPS_HEADER, _ops_row, 15, {"rows": sizes.big_frame_rows}),
        "case_text": (CASE_HEADER, _case_row, 16, {"rows": sizes.case_rows}),
        "simple": (SIMPLE_HEADER, _simple_row, 16, {"rows": sizes.simple_rows}),
    }
    paths = {}
    for role, (header, row, seed, limit) in plans.items():
        paths[role] = directory / f"{role}.csv"
        if not paths[role].exists():
            print(f"writing {paths[role]}", flush=True)
            _write(paths[role], header, row, seed, **limit)
    # Compressed forms, for the reads of compressed files.
    for source in ("mixed", "simple"):
        for kind in ("gz", "zst"):
            role = f"{source}_{kind}"
            paths[role] = directory / f"{source}.csv.{kind}"
            if not paths[role].exists():
                print(f"writing {paths[role]}", flush=True)
                _compress(paths[source], paths[role], kind)
    paths["big"] = directory / "big.csv"
    if not paths["big"].exists():
        print(f"writing {paths['big']}", flush=True)
        _repeat_body(paths["mixed"], paths["big"], sizes.big_bytes)
    return {role: str(path) for role, path in paths.items()}


CHUNK_BYTES = 1 << 20


def _compress(source, path, kind):
    """Writes `source` gzip- ("gz") or zstd-compressed ("zst", at the zstd tool's default level)
    to `path`, under a name of this process's own until complete."""
    tmp = _part(path)
    with open(source, "rb") as src, open(tmp, "wb") as raw:
        if kind == "gz":
            with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as out:
                shutil.copyfileobj(src, out, CHUNK_BYTES)
        else:
            import zstandard

            zstandard.ZstdCompressor(level=3).copy_stream(src, raw, read_size=CHUNK_BYTES)
    tmp.rename(path)


def size_mb(path):
    return os.path.getsize(path) / 1e6
